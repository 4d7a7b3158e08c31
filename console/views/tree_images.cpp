/*
 * Picks a tree node's picture by two lookups: the state becomes a column, and the node's level, or
 * for devices the kind, picks the row. DeviceNodeLevel gives a device the level that
 * TreeImageIndex expects together with that same kind. A row is indexed by StateColumn without a
 * check, so its numbers must keep the order of that enum.
 */
#include "console/views/tree_images.h"

#include <array>

#include "console/data/node_key.h"

namespace hx5console {

namespace {

// Columns of the tables below, by state.
enum StateColumn { kState0Or1, kState10, kState11, kState20, kState21, kState31, kStateOther, kColumns };

// States outside the list share the last column, so the result is a valid index into a Row for any
// state. State 5 gives kStateOther, which for kind 12 means picture 28, not the 26 of states 0 and
// 1.
StateColumn ColumnOf(int state) {
  switch (state) {
    case 0:
    case 1: return kState0Or1;
    case 10: return kState10;
    case 11: return kState11;
    case 20: return kState20;
    case 21: return kState21;
    case 31: return kState31;
    default: return kStateOther;
  }
}

using Row = std::array<int, kColumns>;

// Group, UPS and segments know no "0 or 1" column: those states are normal.
constexpr Row kGroupImages = {20, 21, 22, 23, 24, 25, 20};
constexpr Row kUpsImages = {34, 35, 36, 37, 38, 39, 34};
// Only states 20 and 21 change a segment's picture; alarm, caution and stopped communication keep
// 43.
constexpr Row kSegmentImages = {43, 43, 43, 44, 45, 43, 43};
constexpr Row kWholeSegmentImages = {40, 40, 40, 41, 42, 40, 40};

struct DeviceRow {
  int kind;
  Row images;
};
// Kinds 14 and 18 show their normal picture in state 0 and 1 alike.
constexpr DeviceRow kDeviceImages[] = {
    {10, {6, 8, 8, 7, 8, 9, 8}},         {11, {16, 18, 18, 17, 18, 19, 18}},
    {12, {26, 28, 28, 27, 28, 29, 28}},  {13, {30, 32, 32, 31, 32, 33, 32}},
    {14, {62, 63, 64, 65, 66, 67, 62}},  {17, {68, 73, 73, 71, 72, 73, 73}},
    {18, {74, 75, 76, 77, 78, 79, 74}},  {19, {80, 85, 85, 83, 84, 85, 85}},
    {20, {46, 48, 48, 47, 48, 48, 48}},  {21, {86, 91, 91, 89, 90, 91, 91}},
    {22, {92, 97, 97, 95, 96, 97, 97}},  {30, {49, 51, 51, 50, 51, 51, 51}},
    {50, {52, 54, 54, 53, 54, 54, 54}},  {70, {55, 57, 57, 56, 57, 57, 57}},
};
constexpr Row kOtherDeviceImages = {58, 60, 60, 59, 60, 60, 60};

const Row& DeviceImages(int kind) {
  for (const DeviceRow& row : kDeviceImages) {
    if (row.kind == kind) return row.images;
  }
  // A kind without a row, such as the default 0 of TreeImageIndex, ends here: state 20 then gives
  // 59.
  return kOtherDeviceImages;
}

}  // namespace

std::uint32_t DeviceNodeLevel(int deviceKind) {
  switch (deviceKind) {
    case 12: return kLevelControllerDevice;
    case 13: return kLevelMemberDevice;
    case 14: return kLevelKind14Device;
    case 18: return kLevelKind18Device;
    default: return kLevelOtherDevice;
  }
}

int TreeImageIndex(std::uint32_t level, int state, int deviceKind) {
  const StateColumn column = ColumnOf(state);
  switch (level) {
    case kLevelUpsGroup: return kGroupImages[column];
    case kLevelUps: return kUpsImages[column];
    case kLevelWholeSegment: return kWholeSegmentImages[column];
    case kLevelSegment: return kSegmentImages[column];
    case kLevelControllerDevice:
    case kLevelMemberDevice:
    case kLevelOtherDevice:
    case kLevelKind14Device:
    case kLevelKind18Device: return DeviceImages(deviceKind)[column];
    default: return -1;
  }
}

}  // namespace hx5console
