// The connected-device information page (3011): a picture of the kind of
// equipment and label rows of a controller, a member or another device,
// from the live mirror. The rows are laid out when the page starts for a
// node and their values rewritten, where they changed, at every reload.
#pragma once

#include <QPointer>

#include <string>

#include "console/data/mng_data.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/label_list_view.h"
#include "console/views/console_page.h"

class QLabel;

namespace hx5console {

class CDeviceInfoPage : public CConsolePage {
 public:
  static constexpr unsigned kHelpContext = 0x20104;
  static constexpr int kPictureCount = 15;
  // The picture resources by picture index.
  static int PictureResource(int index);
  // The picture index of a node level and, for level 10, the device type
  // (-1: no device record).
  static int PictureIndex(int level, int deviceType);

  explicit CDeviceInfoPage(const CMngData& live);
  CDeviceInfoPage();

  void OnPageStart(std::uint32_t key) override;
  void OnConfigChanged(std::uint32_t key) override;
  unsigned HelpContext() const override { return kHelpContext; }
  const CLabelListCtrl& List() const { return list_; }
  const std::string& Title() const { return title_; }
  int Picture() const { return picture_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  void FillValues(CNodeKey key);

  const CMngData& live_;
  CLabelListCtrl list_;
  QPointer<CLabelListView> view_;
  QPointer<QLabel> pictureLabel_;
  QPointer<QLabel> titleLabel_;
  std::string title_;
  int picture_ = 8;
  CNodeKey key_;
};

}  // namespace hx5console
