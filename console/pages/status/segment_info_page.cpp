/*
 * Keeps and shows the list of devices connected to a whole UPS or to one load segment. A config
 * notice brings a node key, from which a complete wanted list is built, cleaned of invalid nodes,
 * sorted and handed to list_, which the view displays. Heading and rows belong to the page rather
 * than to its window, so a notice also counts while no window exists.
 */
#include "console/pages/status/segment_info_page.h"

#include "console/data/mng_holders.h"
#include "console/pages/status/info_page_frame.h"
#include "console/pages/status/info_texts.h"
#include "console/pages/status/status_pictures.h"

namespace hx5console {

// An id's position is its image index, so the order matters, not the number: 1006 is index 0, 1016
// is 4, 450 is 31 and 451 is 34. An id inserted midway shifts all later indexes.
std::vector<int> SegmentListImageIds() {
  std::vector<int> ids;
  auto range = [&ids](int first, int last) {
    for (int id = first; id <= last; ++id) ids.push_back(id);
  };
  range(1006, 1009);
  range(1016, 1019);
  range(1026, 1033);
  range(1042, 1056);
  for (int id : {450, 454, 455, 451, 452, 453}) ids.push_back(id);
  range(460, 465);
  range(505, 528);
  return ids;
}

namespace {

std::uint32_t DeviceLevel(int kind) {
  if (kind == 12) return kLevelControllerDevice;
  if (kind == 13) return kLevelMemberDevice;
  return kLevelOtherDevice;
}

void WriteDeviceRow(CLabelListCtrl& list, const CMngData& live, CNodeKey key) {
  DeviceInfo device;
  if (!live.GetDeviceInfo(device, key) || !device.valid) {
    list.DeleteItemByData(key.Value());
    return;
  }
  // The device is looked up by its slot key, but its row is kept under the key with the level of
  // its kind, so the level is set before the row is searched or added.
  key.SetLevel(DeviceLevel(device.kind));
  if (list.FindItemByData(key.Value()) < 0 && list.AppendItem("", key.Value()) < 0) return;
  const StateShown state = SegmentDeviceState(device.kind, device.state);
  list.SetItemTextImage(key.Value(), state.text, state.image);
  list.SetSubItemText(key.Value(), 1, SegmentDeviceTypeName(device.type));
  list.SetSubItemText(key.Value(), 2, device.name);
}

}  // namespace

CSegmentInfoPage::CSegmentInfoPage(const CMngData& live) : CConsolePage(3008), live_(live) {}
CSegmentInfoPage::CSegmentInfoPage() : CSegmentInfoPage(LiveMngData()) {}

void CSegmentInfoPage::OnConfigChanged(std::uint32_t keyValue) {
  const CNodeKey key(keyValue);
  heading_ = key.Level() == kLevelWholeSegment ? kWholeUpsHeading : kSegmentHeading;
  // Null while there is no window; MakeWindow later takes the picture from heading_.
  if (headingPicture_) headingPicture_->setPixmap(status_pictures::DevicePicture(heading_));
  // The rows are composed afresh and only those that differ are written,
  // so a state update rewrites the row of the device it concerns.
  CLabelListCtrl wanted;
  for (int device : live_.ListSegmentDevices(key)) {
    CNodeKey deviceKey = key;
    deviceKey.SetDeviceSlot(static_cast<std::uint32_t>(device));
    WriteDeviceRow(wanted, live_, deviceKey);
  }
  wanted.RemoveInvalidNodeRows(live_);
  wanted.SortByKey();
  list_.ShowRowsOf(wanted);
}

QWidget* CSegmentInfoPage::MakeWindow(QWidget* parent) {
  InfoPageFrame frame = MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(heading_),
                                          "各種負荷ｾｸﾞﾒﾝﾄ管理情報", 2021);
  headingPicture_ = frame.picture;
  view_ = new CLabelListView(list_, 2301, {{"状態", 80}, {"接続機器種別", 160}, {"名称", 240}},
                             status_pictures::StateListImages(SegmentListImageIds()), frame.window);
  frame.body->addWidget(view_, 1);
  return frame.window;
}

}  // namespace hx5console
