// The load segment's information page (3008, the whole UPS or one
// segment): a row per connected device with its state, type and name.
#pragma once

#include <QPointer>

#include <vector>

#include "console/data/mng_data.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/label_list_view.h"
#include "console/views/console_page.h"

class QLabel;

namespace hx5console {

// The device list's image resources in index order: the four state
// images of each kind.
std::vector<int> SegmentListImageIds();

class CSegmentInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x20108;
  static constexpr int kWholeUpsHeading = 1040, kSegmentHeading = 1041;
  explicit CSegmentInfoPage(const CMngData& live);
  CSegmentInfoPage();

  // Taken and left alone: the rows follow the reload notice.
  void OnPageStart(std::uint32_t) override { IgnorePageMessage(); }
  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& List() const { return list_; }
  int Heading() const { return heading_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  const CMngData& live_;
  CLabelListCtrl list_;
  QPointer<CLabelListView> view_;
  QPointer<QLabel> headingPicture_;
  int heading_ = kSegmentHeading;
};

}  // namespace hx5console
