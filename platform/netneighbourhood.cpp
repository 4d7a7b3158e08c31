/*
 * Serves a two-level network tree made from a fixed list of domain names, and keeps the
 * process-wide backend that CurrentNetNeighbourhood hands out. Until another one is set, that
 * backend lists nothing.
 */
#include "platform/netneighbourhood.h"

#include <atomic>
#include <utility>

namespace hx5 {

namespace {

// No network neighbourhood on this system: every level is empty.
class AbsentNetNeighbourhood : public NetNeighbourhood {
 public:
  Listing List(const Resource*) override { return Listing{}; }
};

AbsentNetNeighbourhood absentNeighbourhood;
// The pointer can be swapped while other threads read it, but it owns nothing: a backend must
// outlive the references handed out to it.
std::atomic<NetNeighbourhood*> currentNeighbourhood{&absentNeighbourhood};

}  // namespace

StaticNetNeighbourhood::StaticNetNeighbourhood(std::vector<std::string> domainNames)
    : domainNames_(std::move(domainNames)) {}

NetNeighbourhood::Listing StaticNetNeighbourhood::List(const Resource* container) {
  Listing listing;
  // Null asks for the top level, a single provider entry. Passing that entry back lists the
  // domains; a domain as container gives an empty listing.
  if (container == nullptr) {
    listing.entries.push_back(Resource{kGeneric, true, kProviderName, kProviderName});
  } else if (container->displayType == kGeneric && container->remoteName == kProviderName) {
    for (const std::string& name : domainNames_) {
      listing.entries.push_back(Resource{kDomain, true, name, kProviderName});
    }
  }
  return listing;
}

NetNeighbourhood& CurrentNetNeighbourhood() { return *currentNeighbourhood.load(); }

void SetNetNeighbourhoodForTest(NetNeighbourhood* backend) {
  // Null restores the empty backend, so the stored pointer can be dereferenced without a check.
  currentNeighbourhood.store(backend ? backend : &absentNeighbourhood);
}

}  // namespace hx5
