/*
 * Turns device types and state numbers into the texts and image positions that the status pages
 * show. A segment device's state goes through two steps: its kind selects a row of images and a
 * rule, and the rule reduces the state to one of four columns that index both text and image.
 * Group states use a direct mapping instead. Nothing here keeps changing data, and the names
 * returned are string literals that need no freeing.
 */
#include "console/pages/status/info_texts.h"

#include <array>

namespace hx5console {

namespace {

struct TypeName {
  int type;
  const char* name;
};

// The first match wins, and a type missing from the table gets the general text, so the result is
// never null.
const char* NameOf(const TypeName* table, std::size_t count, int type) {
  for (std::size_t at = 0; at < count; ++at) {
    if (table[at].type == type) return table[at].name;
  }
  return "その他";
}

constexpr TypeName kDeviceTypes[] = {
    {10, "UPSﾄﾞﾒｲﾝｺﾝﾄﾛｰﾗ"}, {11, "UPSﾜｰｸｸﾞﾙｰﾌﾟｺﾝﾄﾛｰﾗ"}, {12, "ZEDude(ｺﾝﾄﾛｰﾗ)"}, {13, "ZEDude(ﾒﾝﾊﾞ)"},
    {15, "VarEzozIII 電源ﾓﾆﾀﾒﾝﾊﾞ"}, {17, "Telnet Client"}, {19, "Revudir"}, {20, "ｺﾝﾋﾟｭｰﾀ"},
    {21, "RCCMND"}, {22, "CONSOLE"}, {30, "ﾃﾞｨｽｸｱﾚｲ"}, {31, "外付けHDD"}, {32, "ﾓﾃﾞﾑ"}, {33, "ﾌﾟﾘﾝﾀ"},
    {34, "FAX"}, {35, "ﾓﾆﾀ"}, {49, "その他のｺﾝﾋﾟｭｰﾀ周辺機器"}, {50, "HUB"}, {51, "ﾙｰﾀ"}, {52, "ﾌｧｲﾔｳｫｰﾙ"},
    {69, "その他のﾈｯﾄﾜｰｸ機器"}, {70, "その他の電気機器"},
};

// Differs from kDeviceTypes only in the wording for types 10, 21 and 22, so a new type belongs in
// both tables.
constexpr TypeName kSegmentDeviceTypes[] = {
    {10, "ﾄﾞﾒｲﾝ･ｺﾝﾄﾛｰﾗ"}, {11, "UPSﾜｰｸｸﾞﾙｰﾌﾟｺﾝﾄﾛｰﾗ"}, {12, "ZEDude(ｺﾝﾄﾛｰﾗ)"}, {13, "ZEDude(ﾒﾝﾊﾞ)"},
    {15, "VarEzozIII 電源ﾓﾆﾀﾒﾝﾊﾞ"}, {17, "Telnet Client"}, {19, "Revudir"}, {20, "ｺﾝﾋﾟｭｰﾀ"},
    {21, "RCCMD"}, {22, "Console"}, {30, "ﾃﾞｨｽｸｱﾚｲ"}, {31, "外付けHDD"}, {32, "ﾓﾃﾞﾑ"}, {33, "ﾌﾟﾘﾝﾀ"},
    {34, "FAX"}, {35, "ﾓﾆﾀ"}, {49, "その他のｺﾝﾋﾟｭｰﾀ周辺機器"}, {50, "HUB"}, {51, "ﾙｰﾀ"}, {52, "ﾌｧｲﾔｳｫｰﾙ"},
    {69, "その他のﾈｯﾄﾜｰｸ機器"}, {70, "その他の電気機器"},
};

constexpr const char* kNormal = "正常";
constexpr const char* kPowerFailureStop = "停電停止";
constexpr const char* kOperationStop = "運用停止";
constexpr const char* kCommunicationStop = "通信異常";

// Which state texts a device kind tells apart.
enum class StateRule { kStopsOnComm, kCommOnUnknown, kNoComm, kOther };

struct KindImages {
  int kind;
  std::array<int, 4> images;  // normal, power-failure stop, operation stop, communication stop
  StateRule rule;
};

// Where a kind has no separate communication picture, the fourth entry repeats the third to fill
// the array; under kNoComm that column is never chosen.
constexpr KindImages kKindImages[] = {
    {10, {0, 1, 2, 3}, StateRule::kStopsOnComm},     {11, {4, 5, 6, 7}, StateRule::kStopsOnComm},
    {12, {8, 9, 10, 11}, StateRule::kStopsOnComm},   {13, {12, 13, 14, 15}, StateRule::kStopsOnComm},
    // Kinds 14 and 18: each state's own picture (the list also holds their
    // alarm and caution pictures, which no state here shows).
    {14, {31, 34, 35, 36}, StateRule::kStopsOnComm}, {18, {43, 46, 47, 48}, StateRule::kStopsOnComm},
    {17, {37, 40, 41, 42}, StateRule::kCommOnUnknown}, {19, {49, 52, 53, 54}, StateRule::kCommOnUnknown},
    {21, {55, 58, 59, 60}, StateRule::kCommOnUnknown}, {22, {61, 64, 65, 66}, StateRule::kCommOnUnknown},
    {20, {16, 17, 18, 18}, StateRule::kNoComm},      {30, {19, 20, 21, 21}, StateRule::kNoComm},
    {50, {22, 23, 24, 24}, StateRule::kNoComm},      {70, {25, 26, 27, 27}, StateRule::kNoComm},
};
constexpr KindImages kOtherKind = {0, {28, 29, 30, 30}, StateRule::kOther};

// 0 normal, 1 power-failure stop, 2 operation stop, 3 communication stop.
int StateColumn(StateRule rule, int state) {
  // The rules differ mainly in where an unlisted state ends up: operation stop under kStopsOnComm,
  // communication stop under kCommOnUnknown, normal under the other two. State 31 therefore reads
  // as normal for kNoComm but as a communication stop for kOther.
  switch (rule) {
    case StateRule::kStopsOnComm:
      if (state == 0 || state == 1) return 0;
      if (state == 20) return 1;
      return state == 31 ? 3 : 2;
    case StateRule::kCommOnUnknown:
      if (state == 0 || state == 1) return 0;
      if (state == 20) return 1;
      return state == 21 ? 2 : 3;
    case StateRule::kNoComm:
      return state == 20 ? 1 : state == 21 ? 2 : 0;
    case StateRule::kOther:
      return state == 20 ? 1 : state == 21 ? 2 : state == 31 ? 3 : 0;
  }
  return 0;
}

}  // namespace

const char* DeviceTypeName(int deviceType) { return NameOf(kDeviceTypes, std::size(kDeviceTypes), deviceType); }

const char* SegmentDeviceTypeName(int deviceType) {
  return NameOf(kSegmentDeviceTypes, std::size(kSegmentDeviceTypes), deviceType);
}

// A kind without an entry, such as 15, keeps kOtherKind. For kind 17 in state 21 the rule gives
// column 2, so the result is the operation stop text with image 41.
StateShown SegmentDeviceState(int deviceKind, int state) {
  const KindImages* entry = &kOtherKind;
  for (const KindImages& kind : kKindImages) {
    if (kind.kind == deviceKind) entry = &kind;
  }
  // The order must be that of the columns from StateColumn and of the images in KindImages.
  static constexpr const char* kTexts[] = {kNormal, kPowerFailureStop, kOperationStop, kCommunicationStop};
  const int column = StateColumn(entry->rule, state);
  return {kTexts[column], entry->images[static_cast<std::size_t>(column)]};
}

// The images 0 to 5 are positions in the six-icon sets of the lists, to which the group rows may
// add an offset. An unlisted state counts as normal.
StateShown GroupState(int state) {
  switch (state) {
    case 10: return {"警報", 1};
    case 11: return {"注意", 2};
    case 20: return {kPowerFailureStop, 3};
    case 21: return {kOperationStop, 4};
    case 31: return {kCommunicationStop, 5};
    default: return {kNormal, 0};
  }
}

}  // namespace hx5console
