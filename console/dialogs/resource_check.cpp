/*
 * Decides whether a page switch may go on by looking up both pages' memory needs and letting an
 * IResourceLibrary weigh them. The library is a parameter, so another implementation can replace
 * the default one.
 */
#include "console/dialogs/resource_check.h"

#include "alertlib_ui/hxaact_ui.h"

namespace hx5console {

namespace {

class AlertActionResourceLibrary : public IResourceLibrary {
 public:
  int ResourceCheck(int mode, long fromKb, long toKb, bool noPages) override {
    return D_cm_ResourceCheck(mode, fromKb, toKb, noPages);
  }
};

}  // namespace

const PageResourceNeed* FindPageResourceNeed(int pageId) {
  for (const PageResourceNeed& need : PageResourceNeeds) {
    if (need.pageId == pageId) return &need;
  }
  return nullptr;
}

int GetOsFamily() { return 2; }

IResourceLibrary& DefaultResourceLibrary() {
  static AlertActionResourceLibrary library;
  return library;
}

bool CheckResources(int mode, int currentPage, int newPage, IResourceLibrary& library) {
  // One missing page is enough to drop both needs: the library then gets 0 and 0 with noPages set.
  const bool noPages = currentPage == 0 || newPage == 0;
  long fromKb = 0, toKb = 0;
  if (!noPages) {
    const PageResourceNeed* from = FindPageResourceNeed(currentPage);
    const PageResourceNeed* to = FindPageResourceNeed(newPage);
    if (from == nullptr || to == nullptr) return true;
    // Going from page 3013 to 3019 passes 0 and 9216 KB.
    fromKb = from->ntKb;
    toKb = to->ntKb;
  }
  // Windows 9x and its resource meter do not exist here: only the memory
  // check of the NT family is asked.
  return library.ResourceCheck(mode, fromKb, toKb, noPages) != 0;
}

}  // namespace hx5console
