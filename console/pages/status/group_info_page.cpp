/*
 * Lists a UPS group's controller, its make-up and its member monitors as label rows. Each reload
 * builds a complete list of its own, first the fixed rows and then the values and members, and
 * hands it to ShowRowsOf on the list the view shows. AppendFixedRows has to run before FillRows,
 * so that the labelled rows exist when their values are written by key.
 */
#include "console/pages/status/group_info_page.h"

#include "console/data/mng_holders.h"
#include "console/pages/status/info_page_frame.h"
#include "console/pages/status/status_pictures.h"

namespace hx5console {

namespace {

// These keys stay below kGroupSectionRowKey and the member keys, so a value cannot land on a
// heading or a member. The headings share one key because nothing is written to them by key.
enum RowKey : std::uint32_t { kOsRow = 2, kSoftwareRow = 3, kAddressRow = 4, kGroupNameRow = 5, kMembersRow = 6,
                              kSegmentsRow = 7, kDevicesRow = 8, kBlankRow1 = 100, kBlankRow2 = 101 };
// Position in the image list given to the view in MakeWindow, where 1 is resource 1030.
constexpr int kMemberImage = 1;

const std::string kOs = PadLabel("OS名");
const std::string kSoftware = PadLabel("ｿﾌﾄｳｪｱ情報");
const std::string kAddress = PadLabel("IPｱﾄﾞﾚｽ");
const std::string kGroupName = PadLabel("ｸﾞﾙｰﾌﾟ名");
const std::string kMembers = PadLabel("ZEDude(ﾒﾝﾊﾞ)数");
const std::string kSegments = PadLabel("負荷ｾｸﾞﾒﾝﾄ数");
const std::string kDevices = PadLabel("接続機器数");

void AppendFixedRows(CLabelListCtrl& list) {
  list.AppendItem(SectionRow("ｺﾝﾄﾛｰﾗ情報"), kGroupSectionRowKey);
  list.AppendItem(kOs, kOsRow);
  list.AppendItem(kSoftware, kSoftwareRow);
  list.AppendItem(kAddress, kAddressRow);
  list.AppendItem(" ", kBlankRow1);
  list.AppendItem(SectionRow("ｸﾞﾙｰﾌﾟ構成情報"), kGroupSectionRowKey);
  list.AppendItem(kGroupName, kGroupNameRow);
  list.AppendItem(kMembers, kMembersRow);
  list.AppendItem(kSegments, kSegmentsRow);
  list.AppendItem(kDevices, kDevicesRow);
  list.AppendItem(" ", kBlankRow2);
  list.AppendItem(SectionRow("配下ﾒﾝﾊﾞ情報"), kGroupSectionRowKey);
}

void FillRows(CLabelListCtrl& list, const CMngData& live, CNodeKey key) {
  GroupInfoText info;
  // When this read fails the rows keep their bare labels; when only the group detail fails, the
  // controller rows are filled but counts and members are left out.
  if (!live.GetGroupInfo(info, key)) return;
  list.SetItemLabel(kOsRow, kOs.c_str(), info.osName.c_str());
  list.SetItemLabel(kSoftwareRow, kSoftware.c_str(), info.software.c_str());
  list.SetItemLabel(kAddressRow, kAddress.c_str(), info.address.c_str());
  list.SetItemLabel(kGroupNameRow, kGroupName.c_str(), info.groupName.c_str());
  GroupDetail detail;
  if (!live.GetGroupDetailForKey(detail, key)) return;
  list.SetItemNumber(kMembersRow, kMembers.c_str(), detail.memberCount, 0);
  list.SetItemNumber(kSegmentsRow, kSegments.c_str(), detail.usedSegmentCount, 0);
  list.SetItemNumber(kDevicesRow, kDevices.c_str(), detail.deviceCount, 0);
  // Every segment slot is visited, not just as many as usedSegmentCount says, since that is a
  // count and does not tell which slots are used.
  for (int slot = 0; slot < static_cast<int>(kMngSlots); ++slot) {
    CNodeKey segmentKey = key;
    segmentKey.SetSegmentSlot(static_cast<std::uint32_t>(slot));
    int place = 0;
    for (int device : live.ListSegmentDevices(segmentKey)) {
      CNodeKey deviceKey = segmentKey;
      deviceKey.SetDeviceSlot(static_cast<std::uint32_t>(device));
      DeviceInfo member;
      if (live.GetDeviceInfo(member, deviceKey) && member.type == 13) {
        if (member.valid) {
          list.SetItemTextImage(GroupMemberRowKey(slot, place), member.name, kMemberImage);
        } else {
          list.DeleteItemByData(GroupMemberRowKey(slot, place));
        }
      }
      // The place counts devices of all types, so a member's key depends on its position in the
      // segment and not on how many members precede it. Slot 2, place 5 gives 65536 + 128 + 5 =
      // 65669; places must stay below 64 to keep clear of the next slot's keys.
      ++place;
    }
  }
}

}  // namespace

CGroupInfoPage::CGroupInfoPage(const CMngData& live) : CConsolePage(3005), live_(live) {}
CGroupInfoPage::CGroupInfoPage() : CGroupInfoPage(LiveMngData()) {}

void CGroupInfoPage::OnConfigChanged(std::uint32_t key) {
  key_ = CNodeKey(key);
  // The rows are composed afresh and only those that differ are written.
  CLabelListCtrl wanted;
  AppendFixedRows(wanted);
  FillRows(wanted, live_, key_);
  list_.ShowRowsOf(wanted);
  if (view_) view_->resizeColumnToContents(0);
}

QWidget* CGroupInfoPage::MakeWindow(QWidget* parent) {
  InfoPageFrame frame =
      MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(1020), "UPSｸﾞﾙｰﾌﾟ管理情報");
  // The view is first a child of the window; AddGroupBox then moves it into the box.
  view_ = new CLabelListView(list_, 2301, {{"", 400}},
                             status_pictures::StateListImages({1057, 1030, 1031, 1032, 1033}), frame.window);
  AddGroupBox(frame.body, "UPSｸﾞﾙｰﾌﾟ・UPS管理情報", view_);
  view_->resizeColumnToContents(0);
  return frame.window;
}

}  // namespace hx5console
