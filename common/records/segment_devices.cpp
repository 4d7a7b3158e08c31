// What the segment schedule does with the device table: the controller's
// segment, shutdown timings per segment and the segment lists of the
// node-tree telegrams. Devices are read from the table's bytes, so only
// its layout is relied on.

#include <cstring>

#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"

namespace fields = hx5::fields;

namespace {

using Table = CLoadObject;
using Group = CHx5mGroupData;

// Head of the group summary and of the group record.
constexpr std::size_t kSummaryHeadSize = 64;
constexpr std::size_t kGroupRecordHead = 414;
// Each mark is a u16, so the last one fills bytes 412-413 and ends exactly where the head at 414
// begins.
constexpr std::size_t kGroupRecordMarks[] = {34, 204, 242, 412};
// Five u16 words: four entry fields and the device count. This must match what FillSegmentList
// puts per segment, because its size check relies on it.
constexpr std::size_t kSegmentItemSize = 10;
// Four u16 words per device, likewise tied to the inner loop of FillSegmentList.
constexpr std::size_t kDeviceItemSize = 8;
// The timing's own index word stays with each device.
constexpr std::size_t kTimingCopiedFrom = 2;

// Does no range check: slot must stay in 0 to kMaxDevices - 1.
const std::uint8_t* Device(const CLoadObject& table, int slot) {
  return table.Data() + Table::kRecordSize * slot;
}

bool InUse(const std::uint8_t* device) { return fields::ReadU16(device, Table::kInUseField) != 0; }

std::uint16_t SegmentOf(const std::uint8_t* device) {
  return fields::ReadU16(device, Table::kSegmentField);
}

// The group's head fields from `at`, as both lists carry them: group word,
// group name, summary word, model text, second summary word.
void WriteGroupHead(std::uint8_t* at, const std::uint8_t* group) {
  // The head spans 60 bytes, the last word ending at offset 59. Both callers pass their head start
  // + 2, so it ends right before the segment count at 62.
  fields::WriteU16(at, 0, fields::ReadU16(group, Group::kGroupWordField));
  fields::WriteText(at, 2, Group::kGroupNameSize,
                    fields::ReadText(group, Group::kGroupNameField, Group::kGroupNameSize));
  fields::WriteU16(at, 34, fields::ReadU16(group, Group::kSummaryField));
  fields::WriteText(at, 36, Group::kUpsTextSize,
                    fields::ReadText(group, Group::kModelTextField, Group::kUpsTextSize));
  // Set explicitly, so the byte before the last word does not depend on what the payload held.
  at[57] = 0;
  fields::WriteU16(at, 58, fields::ReadU16(group, Group::kSecondSummaryField));
}

}  // namespace

// Reads slot 0 without testing whether it is in use. The field is unsigned, so 0xFFFF arrives as
// 65535, fails the range test and gives -1.
int CSegmentData::GetControllerSegment(const CLoadObject& deviceTable) const {
  const std::uint16_t segment = SegmentOf(Device(deviceTable, 0));
  return IsValidSegment(segment, "GetControllerSegment") ? segment : -1;
}

bool CSegmentData::IsControllerSegment(const CLoadObject& deviceTable, int s) const {
  if (!IsValidSegment(s, "IsControllerSegment")) return false;
  // The first match in slot order decides alone. With controllers in slot 3 on segment 2 and slot
  // 7 on segment 5, asking for segment 5 gives false.
  for (int slot = 0; slot < Table::kMaxDevices; ++slot) {
    const std::uint8_t* device = Device(deviceTable, slot);
    if (InUse(device) &&
        fields::ReadU16(device, Table::kNodeKindField) == Table::kNodeKindController) {
      return SegmentOf(device) == s;
    }
  }
  return false;
}

void CSegmentData::ApplyTimingToSegment(std::span<const std::uint8_t> timing,
                                        CLoadObject& deviceTable, int s) {
  if (!IsValidSegment(s, "ApplyTimingToSegment")) return;
  // Tested before the loop, so a short record changes no device and the copy below cannot read
  // past its end.
  if (timing.size() < Table::kTimingSize) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: timing record of %zu bytes is shorter than %zu; not applied",
                  timing.size(), Table::kTimingSize);
    return;
  }
  for (int slot = 0; slot < Table::kMaxDevices; ++slot) {
    const std::uint8_t* device = Device(deviceTable, slot);
    if (!InUse(device) || (s != 0 && SegmentOf(device) != s)) continue;
    // Timings lie in an area of their own, indexed by the same slot as the device records.
    std::uint8_t* target = deviceTable.Data() + Table::kTimingAreaOffset + Table::kTimingSize * slot;
    std::memcpy(target + kTimingCopiedFrom, timing.data() + kTimingCopiedFrom,
                Table::kTimingSize - kTimingCopiedFrom);
  }
}

// Measures first and writes second, so a list that does not fit leaves the buffer untouched. Two
// segments with three devices between them need 2 * 10 + 3 * 8 = 44 bytes. A result of 0 means
// either no segments or no room; callers tell these apart by the segment count.
std::size_t CSegmentData::FillSegmentList(std::uint8_t* out, std::size_t size,
                                          const CLoadObject& deviceTable) const {
  const int count = GetSegmentCount();
  std::size_t needed = kSegmentItemSize * count;
  for (int slot = 0; slot < Table::kMaxDevices; ++slot) {
    const std::uint8_t* device = Device(deviceTable, slot);
    // Devices on a segment at or beyond count are left out here because the writing loop never
    // reaches them; both passes must select the same devices.
    if (InUse(device) && SegmentOf(device) < count) needed += kDeviceItemSize;
  }
  if (needed > size) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: segment list of %zu bytes does not fit %zu bytes", needed, size);
    return 0;
  }

  std::size_t pos = 0;
  // Writes without a bounds check of its own; the size test above covers every call.
  auto put = [&](std::uint16_t value) {
    fields::WriteU16(out, pos, value);
    pos += 2;
  };
  for (int s = 0; s < count; ++s) {
    const std::uint8_t* entry = Data() + kEntryOffset + kEntrySize * s;
    for (std::size_t field : {kEntryIndex, kEntryNumber, kEntryValue, kEntryState}) {
      put(fields::ReadU16(entry, field));
    }
    // The device count precedes the devices but is known only after the scan, so its word is
    // reserved here and filled in afterwards.
    const std::size_t countAt = pos;
    put(0);
    std::uint16_t devices = 0;
    for (int slot = 0; slot < Table::kMaxDevices; ++slot) {
      const std::uint8_t* device = Device(deviceTable, slot);
      if (!InUse(device) || SegmentOf(device) != s) continue;
      for (std::size_t field : {Table::kIndexField, Table::kDeviceTypeField, Table::kStateField,
                                Table::kNodeKindField}) {
        put(fields::ReadU16(device, field));
      }
      ++devices;
    }
    fields::WriteU16(out, countAt, devices);
  }
  return pos;
}

std::size_t CSegmentData::FillSegmentSummary(std::span<std::uint8_t> payload,
                                             const CHx5mGroupData& groupRecord,
                                             const CLoadObject& deviceTable) const {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
  if (payload.size() < kSummaryHeadSize) return 0;
  std::uint8_t* out = payload.data();
  const std::size_t listSize =
      FillSegmentList(out + kSummaryHeadSize, payload.size() - kSummaryHeadSize, deviceTable);
  const int count = GetSegmentCount();
  // Each segment takes at least 10 bytes, so 0 with segments present means the list did not fit.
  // With no segments, the head alone is a valid result of 64 bytes.
  if (listSize == 0 && count > 0) return 0;
  // The head is written only once the list has fitted, so a failed call leaves the payload
  // unchanged.
  fields::WriteU16(out, 0, 0);
  WriteGroupHead(out + 2, groupRecord.Data());
  fields::WriteU16(out, 62, static_cast<std::uint16_t>(count));
  return kSummaryHeadSize + listSize;
}

std::size_t CSegmentData::FillGroupRecord(std::span<std::uint8_t> payload,
                                          const CHx5mGroupData& groupRecord,
                                          const CLoadObject& deviceTable) const {
  // The list starts at 414 + 64 = 478; the 44-byte list of two segments and three devices would
  // give a length of 522.
  const std::size_t listAt = kGroupRecordHead + kSummaryHeadSize;
  if (payload.size() < listAt) return 0;
  std::uint8_t* out = payload.data();
  const std::size_t listSize = FillSegmentList(out + listAt, payload.size() - listAt, deviceTable);
  const int count = GetSegmentCount();
  if (listSize == 0 && count > 0) return 0;
  for (std::size_t mark : kGroupRecordMarks) fields::WriteU16(out, mark, 1);
  // From here the layout is that of FillSegmentSummary, shifted by 414; a change to one head must
  // be made in both.
  fields::WriteU16(out, kGroupRecordHead, 0);
  WriteGroupHead(out + kGroupRecordHead + 2, groupRecord.Data());
  fields::WriteU16(out, kGroupRecordHead + 62, static_cast<std::uint16_t>(count));
  return listAt + listSize;
}
