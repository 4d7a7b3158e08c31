// The catalogue: which kind and mark each tree image shows, and which
// symbol each log level and toolbar command takes.
//
// The tree's image list comes in families, one per node kind, each in the
// order normal, alarm, caution, power-failure stop, operation stopped,
// communication stopped; the device families that the tree shows in only
// four states (or three) keep normal, power-failure stop, a common
// "abnormal" (drawn as alarm) and communication stopped. Images that no
// node state selects still get a picture of their family.
#include "console/dialogs/icons.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "console/dialogs/icon_painting.h"

namespace console_icons {

namespace {

using K = NodeKind;
using M = NodeMark;

struct TreePicture {
  NodeKind kind;
  NodeMark mark;
};

constexpr std::array<TreePicture, kTreeImageCount> kTreePictures = {{
    // 0-5 UPS domain
    {K::kDomain, M::kNormal},
    {K::kDomain, M::kAlarm},
    {K::kDomain, M::kCaution},
    {K::kDomain, M::kPowerFailureStop},
    {K::kDomain, M::kOperationStop},
    {K::kDomain, M::kCommunicationStop},
    // 6-9 domain controller (kind 10)
    {K::kDomainController, M::kNormal},
    {K::kDomainController, M::kPowerFailureStop},
    {K::kDomainController, M::kAlarm},
    {K::kDomainController, M::kCommunicationStop},
    // 10-15 workgroup
    {K::kWorkgroup, M::kNormal},
    {K::kWorkgroup, M::kAlarm},
    {K::kWorkgroup, M::kCaution},
    {K::kWorkgroup, M::kPowerFailureStop},
    {K::kWorkgroup, M::kOperationStop},
    {K::kWorkgroup, M::kCommunicationStop},
    // 16-19 workgroup controller (kind 11)
    {K::kWorkgroupController, M::kNormal},
    {K::kWorkgroupController, M::kPowerFailureStop},
    {K::kWorkgroupController, M::kAlarm},
    {K::kWorkgroupController, M::kCommunicationStop},
    // 20-25 UPS group
    {K::kUpsGroup, M::kNormal},
    {K::kUpsGroup, M::kAlarm},
    {K::kUpsGroup, M::kCaution},
    {K::kUpsGroup, M::kPowerFailureStop},
    {K::kUpsGroup, M::kOperationStop},
    {K::kUpsGroup, M::kCommunicationStop},
    // 26-29 UPS monitor controller PC (kind 12)
    {K::kControllerPc, M::kNormal},
    {K::kControllerPc, M::kPowerFailureStop},
    {K::kControllerPc, M::kAlarm},
    {K::kControllerPc, M::kCommunicationStop},
    // 30-33 member PC (kind 13)
    {K::kMemberPc, M::kNormal},
    {K::kMemberPc, M::kPowerFailureStop},
    {K::kMemberPc, M::kAlarm},
    {K::kMemberPc, M::kCommunicationStop},
    // 34-39 UPS
    {K::kUps, M::kNormal},
    {K::kUps, M::kAlarm},
    {K::kUps, M::kCaution},
    {K::kUps, M::kPowerFailureStop},
    {K::kUps, M::kOperationStop},
    {K::kUps, M::kCommunicationStop},
    // 40-42 whole-UPS segment, 43-45 load segment
    {K::kWholeSegment, M::kNormal},
    {K::kWholeSegment, M::kPowerFailureStop},
    {K::kWholeSegment, M::kOperationStop},
    {K::kLoadSegment, M::kNormal},
    {K::kLoadSegment, M::kPowerFailureStop},
    {K::kLoadSegment, M::kOperationStop},
    // 46-48 computer (20), 49-51 peripheral (30), 52-54 network (50),
    // 55-57 other electric equipment (70), 58-61 any other kind
    {K::kComputer, M::kNormal},
    {K::kComputer, M::kPowerFailureStop},
    {K::kComputer, M::kAlarm},
    {K::kPeripheral, M::kNormal},
    {K::kPeripheral, M::kPowerFailureStop},
    {K::kPeripheral, M::kAlarm},
    {K::kNetwork, M::kNormal},
    {K::kNetwork, M::kPowerFailureStop},
    {K::kNetwork, M::kAlarm},
    {K::kElectric, M::kNormal},
    {K::kElectric, M::kPowerFailureStop},
    {K::kElectric, M::kAlarm},
    {K::kOther, M::kNormal},
    {K::kOther, M::kPowerFailureStop},
    {K::kOther, M::kAlarm},
    {K::kOther, M::kCommunicationStop},
    // 62-67 controller tower (kind 14)
    {K::kControllerTower, M::kNormal},
    {K::kControllerTower, M::kAlarm},
    {K::kControllerTower, M::kCaution},
    {K::kControllerTower, M::kPowerFailureStop},
    {K::kControllerTower, M::kOperationStop},
    {K::kControllerTower, M::kCommunicationStop},
    // 68-73 workstation (kind 17): the last one is its common "abnormal"
    {K::kWorkstation, M::kNormal},
    {K::kWorkstation, M::kCaution},
    {K::kWorkstation, M::kCommunicationStop},
    {K::kWorkstation, M::kPowerFailureStop},
    {K::kWorkstation, M::kOperationStop},
    {K::kWorkstation, M::kAlarm},
    // 74-79 controller rack (kind 18)
    {K::kControllerRack, M::kNormal},
    {K::kControllerRack, M::kAlarm},
    {K::kControllerRack, M::kCaution},
    {K::kControllerRack, M::kPowerFailureStop},
    {K::kControllerRack, M::kOperationStop},
    {K::kControllerRack, M::kCommunicationStop},
    // 80-85 laptop (kind 19), as kind 17
    {K::kLaptop, M::kNormal},
    {K::kLaptop, M::kCaution},
    {K::kLaptop, M::kCommunicationStop},
    {K::kLaptop, M::kPowerFailureStop},
    {K::kLaptop, M::kOperationStop},
    {K::kLaptop, M::kAlarm},
    // 86-91 rack cabinet (kind 21), as kind 17
    {K::kRackCabinet, M::kNormal},
    {K::kRackCabinet, M::kCaution},
    {K::kRackCabinet, M::kCommunicationStop},
    {K::kRackCabinet, M::kPowerFailureStop},
    {K::kRackCabinet, M::kOperationStop},
    {K::kRackCabinet, M::kAlarm},
    // 92-97 storage (kind 22), as kind 17
    {K::kStorage, M::kNormal},
    {K::kStorage, M::kCaution},
    {K::kStorage, M::kCommunicationStop},
    {K::kStorage, M::kPowerFailureStop},
    {K::kStorage, M::kOperationStop},
    {K::kStorage, M::kAlarm},
}};

// The image list's bitmap resources, as runs of consecutive ids in image
// order: {first id, count}.
constexpr std::array<std::pair<int, int>, 15> kTreeResourceRuns = {{
    {1000, 41}, {459, 1}, {458, 1}, {1041, 1}, {457, 1}, {456, 1}, {1042, 16}, {450, 1},
    {454, 1}, {455, 1}, {451, 1}, {452, 1}, {453, 1}, {460, 6}, {505, 24},
}};

int TreeIndexOfResource(int resourceId) {
  int index = 0;
  for (const auto& [first, count] : kTreeResourceRuns) {
    if (resourceId >= first && resourceId < first + count) return index + resourceId - first;
    index += count;
  }
  return -1;
}

// Log images 1-4 for levels 2-5 (alerts of a UPS group, and level 5 for an
// alert without one at caution 1), 5-7 for levels 6-8 (without a group).
struct LogPicture {
  LogSymbol symbol;
  bool withoutGroup;
};

constexpr std::array<LogPicture, kLogImageCount> kLogPictures = {{
    {LogSymbol::kInformation, false},
    {LogSymbol::kCaution, false},
    {LogSymbol::kAlarm, false},
    {LogSymbol::kStop, false},
    {LogSymbol::kInformation, true},
    {LogSymbol::kCaution, true},
    {LogSymbol::kAlarm, true},
    {LogSymbol::kStop, true},
}};

constexpr std::array<std::pair<int, ToolSymbol>, 8> kToolPictures = {{
    {3100, ToolSymbol::kDisplayMode},
    {3101, ToolSymbol::kSettingMode},
    {3102, ToolSymbol::kControlMode},
    {32782, ToolSymbol::kReconnect},
    {32787, ToolSymbol::kAccessCode},
    {32788, ToolSymbol::kProperty},
    {32783, ToolSymbol::kExit},
    {32796, ToolSymbol::kHelp},
}};

// The connected-device page's pictures, index 0-14 as the page picks them.
constexpr std::array<int, 15> kDevicePictures = {1006, 1016, 1026, 1030, 1042, 1045, 1048, 1051,
                                                 1054, 450,  460,  505,  511,  517,  523};

constexpr std::array<int, 7> kPageHeadings = {1000, 1010, 1020, 1034, 1040, 1041, 1026};

std::vector<int> Run(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

std::vector<int> Joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> ids;
  for (const std::vector<int>& part : parts) ids.insert(ids.end(), part.begin(), part.end());
  return ids;
}

// A node picture of a tree resource at another size; null for ids the tree
// does not know.
QPixmap NodeBitmap(int resourceId, int size) {
  const int index = TreeIndexOfResource(resourceId);
  if (index < 0) return {};
  const TreePicture& picture = kTreePictures[static_cast<std::size_t>(index)];
  return QPixmap::fromImage(PaintNode(picture.kind, picture.mark, size));
}

template <std::size_t N>
bool Holds(const std::array<int, N>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

QPixmap TreeImage(int index) {
  if (index < 0 || index >= kTreeImageCount) return {};
  const TreePicture& picture = kTreePictures[static_cast<std::size_t>(index)];
  return QPixmap::fromImage(PaintNode(picture.kind, picture.mark));
}

QPixmap TreeBitmap(int resourceId) { return TreeImage(TreeIndexOfResource(resourceId)); }

QPixmap LogImage(int index) {
  if (index < 0 || index >= kLogImageCount) return {};
  const LogPicture& picture = kLogPictures[static_cast<std::size_t>(index)];
  return QPixmap::fromImage(PaintLogSymbol(picture.symbol, picture.withoutGroup));
}

QPixmap ToolbarImage(int commandId) {
  for (const auto& [id, symbol] : kToolPictures) {
    if (id == commandId) return QPixmap::fromImage(PaintTool(symbol));
  }
  return {};
}

QPixmap DevicePicture(int resourceId) {
  return Holds(kDevicePictures, resourceId) ? NodeBitmap(resourceId, kDevicePictureSize) : QPixmap();
}

const std::vector<int>& StateListResources(StateList list) {
  static const std::vector<int> workgroups = Run(1010, 1015);
  static const std::vector<int> groups = Joined({Run(1034, 1039), Run(1020, 1025)});
  static const std::vector<int> members = Joined({{1057}, Run(1030, 1033)});
  static const std::vector<int> devices = Joined({Run(1006, 1009), Run(1016, 1019), Run(1026, 1033), Run(1042, 1056),
                                                  {450, 454, 455, 451, 452, 453}, Run(460, 465), Run(505, 528)});
  switch (list) {
    case StateList::kWorkgroups: return workgroups;
    case StateList::kGroups: return groups;
    case StateList::kGroupMembers: return members;
    case StateList::kSegmentDevices: break;
  }
  return devices;
}

QPixmap StateListImage(int resourceId) {
  if (Holds(kPageHeadings, resourceId)) return TreeBitmap(resourceId);
  for (const StateList list :
       {StateList::kWorkgroups, StateList::kGroups, StateList::kGroupMembers, StateList::kSegmentDevices}) {
    const std::vector<int>& ids = StateListResources(list);
    if (std::find(ids.begin(), ids.end(), resourceId) != ids.end()) return TreeBitmap(resourceId);
  }
  return {};
}

QPixmap PageHeading(int resourceId, int size) {
  return Holds(kPageHeadings, resourceId) && size > 0 ? NodeBitmap(resourceId, size) : QPixmap();
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(PaintProgramIcon(size)));
  return icon;
}

}  // namespace console_icons
