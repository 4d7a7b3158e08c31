// The information pages of the run, one object each for the whole run as
// every page is, and their registration with the tab view. Page 3000 takes
// the place of the tab view's empty fall-back.
#pragma once

#include "console/data/mng_data.h"
#include "console/pages/status/current_selection_page.h"
#include "console/pages/status/device_info_page.h"
#include "console/pages/status/domain_info_page.h"
#include "console/pages/status/group_info_page.h"
#include "console/pages/status/segment_info_page.h"
#include "console/pages/status/ups_info_page.h"
#include "console/views/tab_view.h"

namespace hx5console {

struct CInformationPages {
  // live: the mirror the pages read (the live copy in the program).
  explicit CInformationPages(const CMngData& live);
  CInformationPages();
  CInformationPages(const CInformationPages&) = delete;
  CInformationPages& operator=(const CInformationPages&) = delete;

  void RegisterWith(CHXQTTabView& view);

  CCurrentSelectionPage selection;
  CDomainInfoPage domain;
  CWorkgroupInfoPage workgroup;
  CGroupInfoPage group;
  CUpsInfoPage ups;
  CSegmentInfoPage segment;
  CDeviceInfoPage device;
};

}  // namespace hx5console
