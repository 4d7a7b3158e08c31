/*
 * Keeps and shows one UPS's identity, equipment texts and ratings as label and value rows. The
 * constructor puts in the fixed labels; each config notice then builds a second list from the live
 * data, fills its rows by key and lets list_ take over the differences. The rating rows come and
 * go with the interface type.
 */
#include "console/pages/status/ups_info_page.h"

#include "console/data/mng_holders.h"
#include "console/pages/status/info_page_frame.h"
#include "console/pages/status/status_pictures.h"
#include "console/pages/status/ups_ratings.h"

namespace hx5console {

namespace {

// The key finds a row again wherever it stands in the list, so each row that gets a value needs a
// key of its own.
struct LabelRow {
  std::uint32_t key;
  std::string label;
};

// Key 0: section and blank rows, never written after.
const LabelRow kUpsName{1, PadLabel("UPS名")}, kSerial{2, PadLabel("ｼﾘｱﾙ No.")},
    kProduct{3, PadLabel("ﾌﾟﾛﾀﾞｸﾄ No.")}, kFirmware{4, PadLabel("ﾌｧｰﾑｳｪｱ Ver")}, kInterface{5, PadLabel("UPS通信I/F")},
    kPlace{8, PadLabel("設置場所")}, kAdministrator{9, PadLabel("管理者名")}, kUser{10, PadLabel("使用者名")},
    kContact1{11, PadLabel("連絡先１")}, kContact2{12, PadLabel("連絡先２")}, kComment{13, PadLabel("コメント")},
    kCapacity{14, PadLabel("定格出力容量")}, kPower{15, PadLabel("定格出力電力")},
    kOutputVoltage{16, PadLabel("定格出力電圧")}, kOutputFrequency{17, PadLabel("定格出力周波数")},
    kInputVoltage{18, PadLabel("定格入力電圧")}, kInputFrequency{19, PadLabel("定格入力周波数")};

void Append(CLabelListCtrl& list, const LabelRow& row) { list.AppendItem(row.label, row.key); }
void Set(CLabelListCtrl& list, const LabelRow& row, const std::string& value) {
  list.SetItemLabel(row.key, row.label.c_str(), value.c_str());
}

// Adds 14 rows: a title with 5 rows, a blank row, then a title with 6 rows. kFixedRowCount has to
// follow any change here.
void AppendFixedRows(CLabelListCtrl& list) {
  list.AppendItem(SectionRow("本体情報"), 0);
  for (const LabelRow* row : {&kUpsName, &kSerial, &kProduct, &kFirmware, &kInterface}) Append(list, *row);
  list.AppendItem("", 0);
  list.AppendItem(SectionRow("設備管理情報"), 0);
  for (const LabelRow* row : {&kPlace, &kAdministrator, &kUser, &kContact1, &kContact2, &kComment}) Append(list, *row);
}

}  // namespace

CUpsInfoPage::CUpsInfoPage(const CMngData& live) : CConsolePage(3006), live_(live) { AppendFixedRows(list_); }
CUpsInfoPage::CUpsInfoPage() : CUpsInfoPage(LiveMngData()) {}

void CUpsInfoPage::OnConfigChanged(std::uint32_t keyValue) {
  const CNodeKey key(keyValue);
  GroupUpsInfoText info;
  // When the key yields no UPS data, list_ and ratingRows_ keep what they last held.
  if (!live_.GetGroupUpsInfo(info, key)) return;
  // The rows are composed afresh and only those that differ are written.
  CLabelListCtrl wanted;
  AppendFixedRows(wanted);
  Set(wanted, kUpsName, info.upsName);
  Set(wanted, kSerial, info.serialNumber);
  Set(wanted, kProduct, info.productNumber);
  Set(wanted, kFirmware, info.firmwareVersion);
  Set(wanted, kInterface, info.comPort);
  Set(wanted, kPlace, info.equipment.place);
  Set(wanted, kAdministrator, info.equipment.administrator);
  Set(wanted, kUser, info.equipment.user);
  Set(wanted, kContact1, info.equipment.contact1);
  Set(wanted, kContact2, info.equipment.contact2);
  Set(wanted, kComment, info.equipment.comment);
  const int type = UpsInterfaceType(live_, key);
  const MngGroupRecord* group = live_.FindGroup(key);
  // The null check also covers ReadRatings(*group) below, which runs only when ratingRows_ is
  // true.
  ratingRows_ = group != nullptr && HasRatings(type);
  if (ratingRows_) {
    // A blank row, a title and six ratings make 14 + 8 = 22 rows; without the two frequencies
    // there are 20.
    const bool frequencies = HasRatedFrequencies(type);
    wanted.AppendItem("", 0);
    wanted.AppendItem(SectionRow("定格情報"), 0);
    Append(wanted, kCapacity);
    Append(wanted, kPower);
    Append(wanted, kOutputVoltage);
    if (frequencies) Append(wanted, kOutputFrequency);
    Append(wanted, kInputVoltage);
    if (frequencies) Append(wanted, kInputFrequency);
    const UpsRatings ratings = ReadRatings(*group);
    Set(wanted, kCapacity, RatingText(ratings.outputCapacity, "VA"));
    Set(wanted, kPower, RatingText(ratings.outputPower, "W"));
    Set(wanted, kOutputVoltage, RatingText(ratings.outputVoltage, "V"));
    Set(wanted, kOutputFrequency, RatingText(ratings.outputFrequency, "Hz"));
    Set(wanted, kInputVoltage, RatingText(ratings.inputVoltage, "V"));
    Set(wanted, kInputFrequency, RatingText(ratings.inputFrequency, "Hz"));
  }
  list_.ShowRowsOf(wanted);
  // Fitted after the rows are in, since a new value can be longer than the old one. Without a
  // window there is nothing to fit.
  if (view_) view_->resizeColumnToContents(0);
}

QWidget* CUpsInfoPage::MakeWindow(QWidget* parent) {
  InfoPageFrame frame = MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(1034), "UPS管理情報");
  view_ = new CLabelListView(list_, 2301, {{"", 400}}, {}, frame.window);
  frame.body->addWidget(view_, 1);
  // list_ may already hold values when the window is made, so the starting width of 400 is
  // replaced at once.
  view_->resizeColumnToContents(0);
  return frame.window;
}

}  // namespace hx5console
