/*
 * Walks the network neighbourhood depth first and sorts the names it meets into domain, server and
 * share lists. Refresh empties the lists and starts EnumNetworkComputers at the root; that
 * function lists one container, files its entries and calls itself for the containers among them
 * until the maximum depth. All levels append to the same three lists. A level that cannot be read
 * is traced and skipped, while the rest of the walk goes on.
 */
#include "agent/alerts/net_computer_list.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

using Resource = hx5::NetNeighbourhood::Resource;

const char* TypeWord(int displayType) {
  switch (displayType) {
    case hx5::NetNeighbourhood::kGeneric: return "generic";
    case hx5::NetNeighbourhood::kDomain: return "domain";
    case hx5::NetNeighbourhood::kServer: return "server";
    case hx5::NetNeighbourhood::kShare: return "share";
  }
  return "unknown";
}

void Trace(const NetWalkTrace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Trace(const NetWalkTrace& trace, const char* format, ...) {
  if (!trace) return;
  // A longer line is cut to 599 characters and its NUL, since vsnprintf does not write past the
  // buffer.
  char line[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  trace(line);
}

}  // namespace

CHx5mNetComputerList::CHx5mNetComputerList(int maxDepth, hx5::NetNeighbourhood* network, NetWalkTrace trace)
    : maxDepth_(maxDepth), network_(network), trace_(std::move(trace)) {}

CHx5mNetComputerList::~CHx5mNetComputerList() = default;

void CHx5mNetComputerList::Refresh() {
  // The walk only appends, so without this a second Refresh would list the names twice.
  domains_.clear();
  servers_.clear();
  shares_.clear();
  hx5::NetNeighbourhood& network = network_ != nullptr ? *network_ : hx5::CurrentNetNeighbourhood();
  EnumNetworkComputers(network, 0, maxDepth_, nullptr, domains_, servers_, shares_, trace_);
}

void EnumNetworkComputers(hx5::NetNeighbourhood& network, int depth, int maxDepth, const Resource* container,
                          std::vector<std::string>& domains, std::vector<std::string>& servers,
                          std::vector<std::string>& shares, const NetWalkTrace& trace) {
  const hx5::NetNeighbourhood::Listing listing = network.List(container);
  // Two blanks for each level: at depth 2 the "%*s" with an empty string prints four.
  const int indent = depth * 2;
  if (listing.openError == hx5::NetNeighbourhood::kAccessDenied) {
    const Resource none;
    const Resource& where = container != nullptr ? *container : none;
    // The precisions keep the columns narrow: "generic" prints as "generi" and "container" as
    // "cont". At the root there is no container, so a default Resource supplies the type.
    Trace(trace, "%-6.6s %-4.4s%*s  Error 5 -- access denied\n", TypeWord(where.displayType),
          where.container ? "container" : "", indent, "");
    return;
  }
  if (listing.openError != 0) {
    Trace(trace, "WNOE(): rc = %lu, gle = %lu\n", static_cast<unsigned long>(listing.openError),
          static_cast<unsigned long>(listing.openError));
    return;
  }
  for (const Resource& entry : listing.entries) {
    switch (entry.displayType) {
      case hx5::NetNeighbourhood::kDomain: domains.push_back(entry.remoteName); break;
      case hx5::NetNeighbourhood::kServer: servers.push_back(entry.remoteName); break;
      case hx5::NetNeighbourhood::kShare: shares.push_back(entry.remoteName); break;
      default: break;
    }
    Trace(trace, "%-6.6s %-4.4s%*s  %s (%s)\n", TypeWord(entry.displayType), entry.container ? "container" : "",
          indent, "", entry.remoteName.c_str(), entry.provider.c_str());
    // With maxDepth 1 the containers found at the root (depth 0) are opened, but those found
    // inside them (depth 1) are only listed. The pointer to entry stays valid because listing
    // lives until this level returns.
    if (entry.container && depth < maxDepth) {
      EnumNetworkComputers(network, depth + 1, maxDepth, &entry, domains, servers, shares, trace);
    }
  }
  // An enumeration that broke off still keeps the entries it gave before the error, as they are
  // already filed above.
  if (listing.endError != hx5::NetNeighbourhood::kNoMoreItems) {
    Trace(trace, "WNER(): rc = %lu, gle = %lu\n", static_cast<unsigned long>(listing.endError),
          static_cast<unsigned long>(listing.endError));
    if (listing.endError == hx5::NetNeighbourhood::kExtendedError) {
      Trace(trace, "Error %lu (\"%s\") reported by \"%s\".\n", static_cast<unsigned long>(listing.providerError),
            listing.providerErrorText.c_str(), listing.providerName.c_str());
    }
  }
}

std::string CopyStringArrayElement(const std::vector<std::string>& array, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= array.size()) return {};
  return array[static_cast<std::size_t>(i)];
}
