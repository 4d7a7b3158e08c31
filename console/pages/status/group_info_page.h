// The UPS group's information page (3005): the group's controller, its
// make-up and its member UPS monitors, as label rows from the live mirror.
#pragma once

#include <QPointer>

#include "console/data/mng_data.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/label_list_view.h"
#include "console/views/console_page.h"

namespace hx5console {

// The three section rows share one key; member rows have a range of their
// own above every label and section key.
inline constexpr std::uint32_t kGroupSectionRowKey = 2000;
constexpr std::uint32_t GroupMemberRowKey(int segmentSlot, int place) {
  return 0x10000u + 64u * static_cast<std::uint32_t>(segmentSlot) + static_cast<std::uint32_t>(place);
}

class CGroupInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x20106;
  explicit CGroupInfoPage(const CMngData& live);
  CGroupInfoPage();

  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& List() const { return list_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  const CMngData& live_;
  CLabelListCtrl list_;
  QPointer<CLabelListView> view_;
  CNodeKey key_;
};

}  // namespace hx5console
