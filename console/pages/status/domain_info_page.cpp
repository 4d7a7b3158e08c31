/*
 * Keeps report rows for the first member of the UPS domain, a workgroup or a group, and for the
 * group that comes first in a workgroup. At each reload the pages build the member's node key,
 * write or delete the row stored under it, then remove rows of invalid nodes and sort the rest.
 * Both pages share WriteGroupRow, so their group lists have the same column order and icons. The
 * lists belong to the pages and are filled whether or not a window exists.
 */
#include "console/pages/status/domain_info_page.h"

#include <cstdio>

#include "console/data/mng_holders.h"
#include "console/pages/status/info_page_frame.h"
#include "console/pages/status/info_texts.h"
#include "console/pages/status/status_pictures.h"

namespace hx5console {

namespace {

// Group icons follow the six UPS icons in the group lists.
constexpr int kGroupIconOffset = 6;

// The format must take exactly one int. Its width right-aligns the count, so 5 with "%3d" becomes
// two spaces and a 5; an int needs at most 11 characters and the terminator, which fits the
// buffer.
std::string Number(const char* format, int value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The order must match the image numbers of GroupState plus the offset: state 20 has image 3,
// resource 1037, and with groupNodeFlag set it becomes 9, resource 1023.
std::vector<QPixmap> GroupListImages() {
  return status_pictures::StateListImages({1034, 1035, 1036, 1037, 1038, 1039, 1020, 1021, 1022, 1023, 1024, 1025});
}

// The group row of a domain or workgroup list; memberFormat "%3d" or "%2d".
void WriteGroupRow(CLabelListCtrl& list, const CMngData& live, CNodeKey key, const char* memberFormat) {
  // A group that cannot be read or is not valid loses its row at once, so no outdated values stay
  // on show.
  GroupDetail detail;
  if (!live.GetGroupDetailForKey(detail, key) || !detail.valid) {
    list.DeleteItemByData(key.Value());
    return;
  }
  // An existing row is reused; a new one starts blank and is filled below. If appending fails,
  // nothing is written.
  if (list.FindItemByData(key.Value()) < 0 && list.AppendItem("", key.Value()) < 0) return;
  const StateShown state = GroupState(detail.state);
  list.SetItemTextImage(key.Value(), detail.name, state.image + (detail.groupNodeFlag ? kGroupIconOffset : 0));
  list.SetSubItemText(key.Value(), 1, state.text);
  list.SetSubItemText(key.Value(), 2, detail.upsText);
  list.SetSubItemText(key.Value(), 3, Number(memberFormat, detail.memberCount));
  list.SetSubItemText(key.Value(), 4, Number("%4d", detail.deviceCount));
}

// The base is taken by value, so the caller's key stays as it was. The domain page passes an empty
// key, the workgroup page the key of its workgroup.
CNodeKey GroupKey(CNodeKey base, int groupIndex) {
  base.SetLevel(kLevelUpsGroup);
  base.SetGroupIndex(static_cast<std::uint32_t>(groupIndex));
  return base;
}

}  // namespace

CDomainInfoPage::CDomainInfoPage(const CMngData& live) : CConsolePage(3001), live_(live) {}
CDomainInfoPage::CDomainInfoPage() : CDomainInfoPage(LiveMngData()) {}

void CDomainInfoPage::OnConfigChanged(std::uint32_t) {
  const MngDomainRecord& domain = live_.GetBlock()->domain;
  // The same number serves as workgroup index or as group index; the IsDomainFirstMember tests
  // below decide which, so it must not be used without them.
  const int member = RecordWord(domain, mng_domain::kMemberIndex);
  if (live_.IsDomainFirstMember(kMemberWorkgroup)) {
    CNodeKey key;
    key.SetLevel(kLevelWorkgroup);
    key.SetWorkgroupIndex(static_cast<std::uint32_t>(member));
    WorkgroupDetail detail;
    if (!live_.GetWorkgroupDetail(detail, member) || !detail.valid) {
      workgroups_.DeleteItemByData(key.Value());
    } else if (workgroups_.FindItemByData(key.Value()) >= 0 || workgroups_.AppendItem("", key.Value()) >= 0) {
      const StateShown state = GroupState(detail.state);
      workgroups_.SetItemTextImage(key.Value(), detail.name, state.image);
      workgroups_.SetSubItemText(key.Value(), 1, state.text);
      workgroups_.SetSubItemText(key.Value(), 2, Number("%3d", detail.groupsWithNode));
      workgroups_.SetSubItemText(key.Value(), 3, Number("%3d", detail.groupsWithoutNode));
    }
  }
  // Cleaning and sorting run for both lists even when no row was written, so that a row from an
  // earlier reload goes once its node is no longer valid.
  workgroups_.RemoveInvalidNodeRows(live_);
  workgroups_.SortByKey();
  if (live_.IsDomainFirstMember(kMemberGroup)) WriteGroupRow(groups_, live_, GroupKey(CNodeKey(), member), "%3d");
  groups_.RemoveInvalidNodeRows(live_);
  groups_.SortByKey();
}

QWidget* CDomainInfoPage::MakeWindow(QWidget* parent) {
  InfoPageFrame frame =
      MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(1000), "UPSﾄﾞﾒｲﾝ名管理情報");
  // The views are made without a parent because AddGroupBox gives them one. Column positions must
  // match the sub-item numbers written above, with the name in column 0.
  AddGroupBox(frame.body, "UPSﾜｰｸｸﾞﾙｰﾌﾟ管理情報",
              new CLabelListView(workgroups_, 2301,
                                 {{"UPSﾜｰｸｸﾞﾙｰﾌﾟ名", 160}, {"状態", 80}, {"ｸﾞﾙｰﾌﾟ数", 80}, {"UPS数", 50}},
                                 status_pictures::StateListImages({1010, 1011, 1012, 1013, 1014, 1015}), nullptr));
  AddGroupBox(frame.body, "UPSｸﾞﾙｰﾌﾟ管理情報",
              new CLabelListView(groups_, 2302,
                                 {{"UPSｸﾞﾙｰﾌﾟ名", 160}, {"状態", 80}, {"構成", 100}, {"ﾒﾝﾊﾞ", 50}, {"接続機器数", 80}},
                                 GroupListImages(), nullptr));
  return frame.window;
}

CWorkgroupInfoPage::CWorkgroupInfoPage(const CMngData& live) : CConsolePage(3003), live_(live) {}
CWorkgroupInfoPage::CWorkgroupInfoPage() : CWorkgroupInfoPage(LiveMngData()) {}

void CWorkgroupInfoPage::OnConfigChanged(std::uint32_t keyValue) {
  const CNodeKey key(keyValue);
  // Rows are emptied when the page moves to another workgroup, because groups of the previous one
  // may still be valid nodes and would survive the removal below.
  if (key != key_) {
    key_ = key;
    groups_.DeleteAllItems();
  }
  if (live_.IsWorkgroupFirstMember(kMemberGroup, key)) {
    const MngWorkgroupRecord* workgroup = live_.FindWorkgroup(key);
    const int member = workgroup ? RecordWord(*workgroup, mng_workgroup::kMemberIndex) : 0;
    WriteGroupRow(groups_, live_, GroupKey(key, member), "%2d");
  }
  groups_.RemoveInvalidNodeRows(live_);
  groups_.SortByKey();
}

QWidget* CWorkgroupInfoPage::MakeWindow(QWidget* parent) {
  InfoPageFrame frame =
      MakeInfoPageFrame(parent, DialogId(), status_pictures::DevicePicture(1010), "UPSﾜｰｸｸﾞﾙｰﾌﾟ名管理情報");
  AddGroupBox(frame.body, "UPSｸﾞﾙｰﾌﾟ・UPS管理情報",
              new CLabelListView(groups_, 2301,
                                 {{"UPS名", 90}, {"状態", 90}, {"構成", 90}, {"ﾒﾝﾊﾞ数", 90}, {"接続機器数", 90}},
                                 GroupListImages(), nullptr));
  return frame.window;
}

}  // namespace hx5console
