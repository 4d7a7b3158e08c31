// CHx5mNetComputerList: the names of the network neighbourhood, walked
// from its root down to a maximum depth: domain and workgroup names,
// server (computer) names and share names. With maximum depth 1 the walk
// reads the network providers and the domains and workgroups below them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/netneighbourhood.h"

// Takes the walk's diagnostic lines (a service has no console to print
// them on); none: they are dropped.
using NetWalkTrace = std::function<void(const std::string& line)>;

class CHx5mNetComputerList {
 public:
  // network null: the neighbourhood in use (hx5::CurrentNetNeighbourhood).
  explicit CHx5mNetComputerList(int maxDepth, hx5::NetNeighbourhood* network = nullptr, NetWalkTrace trace = {});
  ~CHx5mNetComputerList();

  // Empties the three lists and walks the neighbourhood from its root.
  void Refresh();

  const std::vector<std::string>& Domains() const { return domains_; }
  const std::vector<std::string>& Servers() const { return servers_; }
  const std::vector<std::string>& Shares() const { return shares_; }

 private:
  int maxDepth_;
  hx5::NetNeighbourhood* network_;
  NetWalkTrace trace_;
  std::vector<std::string> domains_, servers_, shares_;
};

// One level of the walk below container (null: the root), at depth.
void EnumNetworkComputers(hx5::NetNeighbourhood& network, int depth, int maxDepth,
                          const hx5::NetNeighbourhood::Resource* container, std::vector<std::string>& domains,
                          std::vector<std::string>& servers, std::vector<std::string>& shares,
                          const NetWalkTrace& trace = {});

// A copy of element i; empty outside the array.
std::string CopyStringArrayElement(const std::vector<std::string>& array, int i);
