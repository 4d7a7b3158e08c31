/*
 * Constructs the seven pages from one and the same mirror, the live one by default, and registers
 * the member objects themselves with the tab view, in the order of the initializer list.
 */
#include "console/pages/status/information_pages.h"

#include "console/data/mng_holders.h"

namespace hx5console {

CInformationPages::CInformationPages(const CMngData& live)
    : selection(live), domain(live), workgroup(live), group(live), ups(live), segment(live), device(live) {}
CInformationPages::CInformationPages() : CInformationPages(LiveMngData()) {}

void CInformationPages::RegisterWith(CHXQTTabView& view) {
  for (CConsolePage* page : std::initializer_list<CConsolePage*>{&selection, &domain, &workgroup, &group, &ups,
                                                                  &segment, &device}) {
    view.RegisterPage(*page);
  }
}

}  // namespace hx5console
