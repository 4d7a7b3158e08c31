/*
 * Shows one node of the live mirror as a picture, a title and label rows, in a layout chosen by
 * the node's level. OnPageStart empties the list and lays out the keyed rows; OnConfigChanged then
 * picks the picture and has FillValues write values by key, so a page must be started for a node
 * before its values arrive. Layout and values meet only in the row keys and must change together.
 * The list belongs to the page and widget pointers are checked first, so both calls also work with
 * no window.
 */
#include "console/pages/status/device_info_page.h"

#include <QLabel>

#include <array>

#include "alertlib_ui/qt_text.h"
#include "console/data/mng_holders.h"
#include "console/pages/status/info_page_frame.h"
#include "console/pages/status/info_texts.h"
#include "console/pages/status/status_pictures.h"

namespace hx5console {

namespace {

// PictureIndex returns positions in this table, so its order is fixed by the numbers used there:
// kLevelMemberDevice gives 3, hence resource 1030.
constexpr std::array<int, CDeviceInfoPage::kPictureCount> kPictures = {1006, 1016, 1026, 1030, 1042, 1045, 1048, 1051,
                                                                       1054, 450,  460,  505,  511,  517,  523};
constexpr int kGeneralPicture = 8;

const std::string kControllerHeader = SectionRow("ｺﾝﾄﾛｰﾗ情報");
const std::string kMemberHeader = SectionRow("ﾒﾝﾊﾞ情報");
const std::string kEquipmentHeader = SectionRow("設備管理情報");
const std::string kComputerName = PadLabel("ｺﾝﾋﾟｭｰﾀ名"), kOsName = PadLabel("OS名"),
                  kSoftware = PadLabel("ｿﾌﾄｳｪｱ情報"), kAddress = PadLabel("IPｱﾄﾞﾚｽ"), kRedundant = PadLabel("冗長監視"),
                  kPlace = PadLabel("設置場所"), kAdministrator = PadLabel("管理者名"), kUser = PadLabel("使用者名"),
                  kContact1 = PadLabel("連絡先１"), kContact2 = PadLabel("連絡先２"), kComment = PadLabel("コメント"),
                  kDeviceType = PadLabel("接続機器種別"), kDeviceName = PadLabel("接続機器名称");

// Headings and blank rows have key 0, which no value is written to, so several rows can share it.
// The pointers refer to the constants above, which outlive the rows.
struct Row {
  std::uint32_t key;
  const std::string* text;  // null: an empty row
};

// Keys of the equipment rows: 6-11 for controllers of levels 1, 3 and 8,
// 7-12 for members and other devices.
std::vector<Row> EquipmentRows(std::uint32_t first) {
  return {{first, &kPlace},         {first + 1, &kAdministrator}, {first + 2, &kUser},
          {first + 3, &kContact1}, {first + 4, &kContact2},      {first + 5, &kComment}};
}

// The keys laid out here are the ones FillValues writes to. Only the domain controller has a row
// with key 5; the other two controllers leave that number unused so that their equipment rows
// start at 6 as well. A level not named here gives an empty list.
std::vector<Row> RowsOf(std::uint32_t level) {
  std::vector<Row> rows;
  auto add = [&rows](const std::vector<Row>& more) { rows.insert(rows.end(), more.begin(), more.end()); };
  switch (level) {
    case kLevelDomainController:
    case kLevelWorkgroupController:
    case kLevelControllerDevice:
      add({{0, &kControllerHeader}, {1, &kComputerName}, {2, &kOsName}, {3, &kSoftware}, {4, &kAddress}});
      if (level == kLevelDomainController) add({{5, &kRedundant}});
      add({{0, nullptr}, {0, &kEquipmentHeader}});
      add(EquipmentRows(6));
      break;
    case kLevelMemberDevice:
      add({{0, &kMemberHeader}, {1, &kComputerName}, {2, &kOsName}, {3, &kSoftware}, {4, &kAddress}});
      add({{0, nullptr}, {0, &kEquipmentHeader}});
      add(EquipmentRows(7));
      break;
    case kLevelOtherDevice:
      add({{1, &kDeviceType}, {2, &kDeviceName}, {4, &kAddress}, {0, nullptr}, {0, &kEquipmentHeader}});
      add(EquipmentRows(7));
      break;
    default: break;
  }
  return rows;
}

// Null makes OnPageStart keep the title it already has.
const char* TitleOf(std::uint32_t level) {
  switch (level) {
    case kLevelDomainController: return "UPSﾄﾞﾒｲﾝｺﾝﾄﾛｰﾗ管理情報";
    case kLevelWorkgroupController: return "ﾜｰｸｸﾞﾙｰﾌﾟｺﾝﾄﾛｰﾗ管理情報";
    case kLevelControllerDevice: return "ZEDude(ｺﾝﾄﾛｰﾗ)管理情報";
    case kLevelMemberDevice: return "ZEDude(ﾒﾝﾊﾞ)管理情報";
    case kLevelOtherDevice: return "接続機器管理情報";
    default: return nullptr;
  }
}

// Values are paired with the rows of EquipmentRows by position, so a row added there needs a value
// here, or the loop reads past the array. With first 7, the place goes to key 7 and the comment to
// key 12.
void SetEquipment(CLabelListCtrl& list, std::uint32_t first, const EquipmentTexts& texts) {
  const std::string* values[] = {&texts.place, &texts.administrator, &texts.user,
                                 &texts.contact1, &texts.contact2, &texts.comment};
  const std::vector<Row> rows = EquipmentRows(first);
  for (std::size_t at = 0; at < rows.size(); ++at) {
    list.SetItemLabel(rows[at].key, rows[at].text->c_str(), values[at]->c_str());
  }
}

void Set(CLabelListCtrl& list, std::uint32_t key, const std::string& label, const std::string& value) {
  list.SetItemLabel(key, label.c_str(), value.c_str());
}

}  // namespace

// An index outside 0 to 14 gives resource 0 instead of reading beyond the table.
int CDeviceInfoPage::PictureResource(int index) {
  return index >= 0 && index < kPictureCount ? kPictures[static_cast<std::size_t>(index)] : 0;
}

// The level alone decides, except for kLevelOtherDevice, which leaves the first switch and goes by
// device type. Type 20 there gives 4, resource 1042, while -1 or an unlisted type gives the
// general picture, 8.
int CDeviceInfoPage::PictureIndex(int level, int deviceType) {
  switch (level) {
    case kLevelDomainController: return 0;
    case kLevelWorkgroupController: return 1;
    case kLevelControllerDevice: return 2;
    case kLevelMemberDevice: return 3;
    case kLevelKind14Device: return 9;
    case kLevelKind18Device: return 11;
    case kLevelOtherDevice: break;
    default: return kGeneralPicture;
  }
  switch (deviceType) {
    case 10: return 0;
    case 11: return 1;
    case 12: return 2;
    case 13: return 3;
    case 17: return 10;
    case 19: return 12;
    case 20: return 4;
    case 21: return 13;
    case 22: return 14;
    case 30: return 5;
    case 50: return 6;
    case 70: return 7;
    default: return kGeneralPicture;
  }
}

CDeviceInfoPage::CDeviceInfoPage(const CMngData& live)
    : CConsolePage(3011), live_(live), title_("接続機器管理情報") {}
CDeviceInfoPage::CDeviceInfoPage() : CDeviceInfoPage(LiveMngData()) {}

void CDeviceInfoPage::OnPageStart(std::uint32_t keyValue) {
  const CNodeKey key(keyValue);
  list_.DeleteAllItems();
  if (const char* title = TitleOf(key.Level())) title_ = title;
  for (const Row& row : RowsOf(key.Level())) list_.AppendItem(row.text ? *row.text : std::string(), row.key);
  if (titleLabel_) titleLabel_->setText(hx5ui::QtText(title_));
}

void CDeviceInfoPage::OnConfigChanged(std::uint32_t keyValue) {
  const CNodeKey key(keyValue);
  DeviceInfo device;
  // GetDeviceInfo is asked only once the device is found. If either step fails, the type is passed
  // as -1, which matters only for kLevelOtherDevice.
  const bool hasDevice = live_.FindDevice(key) != nullptr && live_.GetDeviceInfo(device, key);
  picture_ = PictureIndex(static_cast<int>(key.Level()), hasDevice ? device.type : -1);
  if (pictureLabel_) pictureLabel_->setPixmap(status_pictures::DevicePicture(PictureResource(picture_)));
  key_ = key;
  FillValues(key);
  if (view_) view_->resizeColumnToContents(0);
}

// A return before the first Set leaves the rows untouched: a node whose record cannot be read
// keeps the values of the last good reload, or the bare labels from OnPageStart.
void CDeviceInfoPage::FillValues(CNodeKey key) {
  const std::uint32_t level = key.Level();
  if (level == kLevelDomainController || level == kLevelWorkgroupController) {
    ControllerInfoText info;
    const bool found = level == kLevelDomainController ? live_.GetDomainControllerInfo(info, key)
                                                       : live_.GetWorkgroupControllerInfo(info, key);
    if (!found) return;
    Set(list_, 1, kComputerName, info.computerName);
    Set(list_, 2, kOsName, info.osName);
    Set(list_, 3, kSoftware, info.software);
    Set(list_, 4, kAddress, info.address);
    if (level == kLevelDomainController) Set(list_, 5, kRedundant, info.redundantMonitoring);
    SetEquipment(list_, 6, info.equipment);
    return;
  }
  if (level < kLevelControllerDevice || level > kLevelOtherDevice) return;
  DeviceInfo device;
  if (!live_.GetDeviceInfo(device, key) || !device.valid) return;
  if (level == kLevelOtherDevice) {
    Set(list_, 1, kDeviceType, DeviceTypeName(device.type));
    Set(list_, 2, kDeviceName, device.name);
    Set(list_, 4, kAddress, device.address);
    SetEquipment(list_, 7, device.equipment);
    return;
  }
  // The controller shows the computer name of its group, a member its own device name. Their
  // equipment rows start at 6 and 7, as RowsOf laid them out.
  Set(list_, 1, kComputerName, level == kLevelControllerDevice ? device.groupComputerName : device.name);
  Set(list_, 2, kOsName, device.osName);
  Set(list_, 3, kSoftware, device.software);
  Set(list_, 4, kAddress, device.address);
  SetEquipment(list_, level == kLevelControllerDevice ? 6 : 7, device.equipment);
}

// The picture last chosen is reused, but the title is reset, so a level's own title appears only
// when OnPageStart runs after this.
QWidget* CDeviceInfoPage::MakeWindow(QWidget* parent) {
  // A new window starts with the dialog's own title.
  title_ = "接続機器管理情報";
  InfoPageFrame frame = MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(PictureResource(picture_)),
                                          title_.c_str(), 2021, 1031);
  // Qt deletes these widgets with the window, and the QPointer members then become null, which the
  // checks in the handlers rely on.
  pictureLabel_ = frame.picture;
  titleLabel_ = frame.title;
  view_ = new CLabelListView(list_, 2301, {{"", 400}}, {}, frame.window);
  frame.body->addWidget(view_, 1);
  view_->resizeColumnToContents(0);
  return frame.window;
}

}  // namespace hx5console
