// The UPS's information page (3006): the UPS body, its equipment texts
// and, for the interface types that report them, its ratings.
#pragma once

#include <QPointer>

#include "console/data/mng_data.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/label_list_view.h"
#include "console/views/console_page.h"

namespace hx5console {

class CUpsInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x20109;
  // The rows without ratings.
  static constexpr int kFixedRowCount = 14;
  explicit CUpsInfoPage(const CMngData& live);
  CUpsInfoPage();

  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& List() const { return list_; }
  bool ShowsRatings() const { return ratingRows_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  const CMngData& live_;
  CLabelListCtrl list_;
  QPointer<CLabelListView> view_;
  bool ratingRows_ = false;
};

}  // namespace hx5console
