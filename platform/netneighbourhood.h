// The network neighbourhood: the network providers, the domains and
// workgroups below them, their computers and shares, listed one level at a
// time. Linux has no such service; the default backend answers as a
// system without it does (nothing to list, no error), and tests put in one
// that knows domain names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hx5 {

class NetNeighbourhood {
 public:
  enum DisplayType : int { kGeneric = 0, kDomain = 1, kServer = 2, kShare = 3 };

  // Error codes of a listing, as the network functions give them.
  static constexpr std::uint32_t kAccessDenied = 5;
  static constexpr std::uint32_t kNoMoreItems = 259;
  static constexpr std::uint32_t kExtendedError = 1208;

  struct Resource {
    int displayType = kGeneric;
    bool container = false;
    std::string remoteName;  // Shift-JIS
    std::string provider;
  };

  struct Listing {
    std::uint32_t openError = 0;  // 0: the level could be opened
    std::vector<Resource> entries;
    std::uint32_t endError = kNoMoreItems;  // how fetching ended
    // With endError kExtendedError: the provider's own error.
    std::uint32_t providerError = 0;
    std::string providerErrorText;
    std::string providerName;
  };

  virtual ~NetNeighbourhood() = default;

  // The level below container; nullptr is the root of the whole network.
  virtual Listing List(const Resource* container) = 0;
};

// A neighbourhood of one provider with the given domain and workgroup
// names below it, each a container without anything inside.
class StaticNetNeighbourhood : public NetNeighbourhood {
 public:
  static constexpr char kProviderName[] = "Static Network";

  explicit StaticNetNeighbourhood(std::vector<std::string> domainNames);
  Listing List(const Resource* container) override;

 private:
  std::vector<std::string> domainNames_;
};

// The neighbourhood in use: the default backend unless a test put in another.
NetNeighbourhood& CurrentNetNeighbourhood();
// nullptr restores the default backend. The backend must outlive its use.
void SetNetNeighbourhoodForTest(NetNeighbourhood* backend);

}  // namespace hx5
