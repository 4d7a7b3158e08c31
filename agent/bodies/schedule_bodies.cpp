/*
 * Serves the console's transfer of the operating schedule, piece by piece. A change starts with
 * 183, which makes sure there is a work copy; 185 sets the scope, the odd ids from 187 on fill the
 * copy, and 185 with the commit phase puts it into effect. The scope is kept on the sequence
 * thread between telegrams: zero means that a piece belongs to the segment its piece number gives,
 * anything else that it is a batch for the whole UPS or for all load segments in use.
 */
#include "agent/bodies/schedule_bodies.h"

#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using Segments = CSegmentData;

constexpr std::uint8_t kNotServed = 1;
constexpr std::uint8_t kRefused = 3;
constexpr std::uint8_t kOutOfRange = 8;
constexpr std::uint8_t kNoWorkCopy = 6;
constexpr std::uint8_t kSegmentSwitching = 7;
constexpr std::uint8_t kNoControllerSegment = 10;
constexpr std::size_t kMonthRecordsSize = Segments::kMonthTableSize - Segments::kMonthTableDays;  // 868
// The common data is a word at +0 and 24 bytes from +4 on. Bytes 2 and 3 are carried neither by
// the read nor by the write.
constexpr std::size_t kCommonYearsField = 4;
constexpr std::size_t kCommonYearsSize = Segments::kCommonSize - kCommonYearsField;  // 24
constexpr std::uint8_t kLastMonth = 12;

// The data blocks the schedule needs; a member has none.
struct Blocks {
  Segments& segments;
  CLoadObject& devices;
  CHx5mGroupData& group;
};

// Tests the three blocks once, so that the bodies can take them as references and need no null
// tests. If one is missing the telegram gets result 1 and the body is not called.
bool WithBlocks(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread,
                bool (*body)(CHx5mTelegramOfId&, CHx5mSeqBase&, Blocks&)) {
  Segments* segments = GetSegmentData();
  CLoadObject* devices = GetLoadObject();
  CHx5mGroupData* group = GetGroupData();
  if (segments == nullptr || devices == nullptr || group == nullptr) return telegram.PrepareReply(kNotServed);
  Blocks blocks{*segments, *devices, *group};
  return body(telegram, thread, blocks);
}

// Turns a body that takes the blocks into one with the signature that registration expects.
template <bool (*body)(CHx5mTelegramOfId&, CHx5mSeqBase&, Blocks&)>
bool Served(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  return WithBlocks(telegram, thread, body);
}

// Logs and answers in one step, for requests that cannot be carried out as sent. A segment being
// switched or a work copy that cannot be had is answered through PrepareReply directly, without a
// log line.
bool Refuse(CHx5mTelegramOfId& telegram, std::uint8_t code, const char* reason) {
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), reason,
                       "Schedule: telegram %u from %s refused (%u): %s", static_cast<unsigned>(telegram.GetId()),
                       telegram.GetSourceAddress().c_str(), static_cast<unsigned>(code), reason);
  return telegram.PrepareReply(code);
}

// The number stands in the header, not in the payload. The month and weekly bodies take it as the
// segment itself; the calendar bodies divide it by the parts per segment.
std::uint16_t PieceNumber(const CHx5mTelegram& telegram) {
  return tg::ReadU16(telegram.Data(), tg::kPieceNumberOffset);
}

std::uint16_t GroupWord(Blocks& blocks) {
  return fields::ReadU16(blocks.group.Data(), CHx5mGroupData::kGroupMarkerField);
}

bool IsInUse(Segments& segments, int s) {
  return fields::ReadU16(segments.GetSegment(s), Segments::kEntryInUse) != 0;
}

// A load segment in use is being switched.
bool AnySegmentSwitching(Segments& segments) {
  // The lock is held over the whole scan, so all states are seen at one moment. Entries not in use
  // are skipped, whatever their switch state.
  std::lock_guard guard(segments.Lock());
  for (int s = 0; s < Segments::kSegments; ++s) {
    if (IsInUse(segments, s) && segments.GetSwitchState(s) != Segments::kSwitchNone) return true;
  }
  return false;
}

bool EquipmentOnWholeUps(Blocks& blocks) {
  std::lock_guard guard(blocks.group.GroupLock());
  return blocks.devices.CountSegmentDevices(0) > 0;
}

// The block a batch read shows: segment 0 when equipment sits on it, else
// the controller's segment (-1 when it has none).
int BatchSource(Blocks& blocks) {
  // This call takes the group lock and has released it again on return. It has to stay ahead of
  // the guard below, or the lock would be taken twice.
  if (EquipmentOnWholeUps(blocks)) return 0;
  std::lock_guard guard(blocks.group.GroupLock());
  return blocks.segments.GetControllerSegment(blocks.devices);
}

// The blocks a batch write goes to: segment 0 when equipment sits on it,
// else every load segment in use from 1 on.
std::vector<int> BatchTargets(Blocks& blocks) {
  // The braces make a list with one element, segment number 0. Without equipment there, segments 2
  // and 5 in use give {2, 5}, and none in use gives an empty list, for which the batch loops store
  // nothing.
  if (EquipmentOnWholeUps(blocks)) return {0};
  std::vector<int> targets;
  for (int s = 1; s < Segments::kSegments; ++s) {
    if (IsInUse(blocks.segments, s)) targets.push_back(s);
  }
  return targets;
}

// The scope was left on the thread by an earlier 184 or 185. The part telegrams carry no mode of
// their own, so they depend on it.
bool IsBatch(const CHx5mSeqBase& thread) { return thread.GetScheduleScope() != 0; }

// The 2-byte texts of the month tables and weekly blocks: read within
// their field, written NUL-terminated.
void CopyTableText(std::uint8_t* to, const std::uint8_t* from) {
  // The closing NUL takes one of the two bytes, so at most one byte of text remains.
  fields::WriteText(to, kTableTextField, kTableTextSize, fields::ReadText(from, kTableTextField, kTableTextSize));
}

// Blocks of one kind lie one after another in the work copy: s = 3 gives the offset plus three
// sizes. The segment is not tested here, so callers have to check its range first.
std::uint8_t* WorkBlock(std::uint8_t* work, std::size_t offset, std::size_t size, int s) {
  return work + offset + size * static_cast<std::size_t>(s);
}

// ---- 182-185: the transfer's frame

bool ReadBasics(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/, Blocks& blocks) {
  telegram.SetPayloadU16(kScheduleReplyZeroField, 0);
  telegram.SetPayloadU16(kScheduleGroupWordField, GroupWord(blocks));
  // The mode comes from this telegram, not from the thread's scope. With four segments, mode 0 is
  // answered with 4 and any other mode with 1, since a batch is transferred as a single block.
  const bool batch = telegram.GetPayloadU16(kScheduleModeField) != 0;
  telegram.SetPayloadU16(kScheduleValueField,
                         batch ? 1 : static_cast<std::uint16_t>(blocks.segments.GetSegmentCount()));
  return true;
}

bool BeginChange(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/, Blocks& blocks) {
  // The tests run before anything is written, so a refused start leaves the segment entry as it
  // was. A segment number of 63 passes and 64 is refused.
  if (AnySegmentSwitching(blocks.segments)) return telegram.PrepareReply(kSegmentSwitching);
  const std::uint16_t segment = telegram.GetPayloadU16(kScheduleValueField);
  if (segment >= Segments::kSegments) return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
  // The later writes ask HasWorkCopy and are refused when there is none, so a change cannot start
  // without the copy.
  if (blocks.segments.GetWorkCopy() == nullptr) return telegram.PrepareReply(kNoWorkCopy);
  fields::WriteU16(blocks.segments.GetSegment(segment), Segments::kEntryNumber, segment);
  return true;
}

// Shared by 184 and by 185 outside the commit phase. It leaves the mode on the thread, where it
// governs the part telegrams until the next 184 or 185 sets it anew.
bool AnswerScope(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  telegram.SetPayloadU16(kScheduleReplyZeroField, 0);
  telegram.SetPayloadU16(kScheduleGroupWordField, GroupWord(blocks));
  thread.SetScheduleScope(telegram.GetPayloadU16(kScheduleModeField));
  return true;
}

// Reading is answered even while a segment is being switched, which 185 refuses.
bool ReadScope(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  return AnswerScope(telegram, thread, blocks);
}

bool WriteScopeOrCommit(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  if (AnySegmentSwitching(blocks.segments)) {
    // Dropping the copy ends the change: later writes find no work copy and are refused until a
    // new one is begun with 183.
    blocks.segments.FreeWorkCopy();
    return telegram.PrepareReply(kSegmentSwitching);
  }
  if (telegram.GetPayloadU16(kScheduleValueField) != kScheduleCommitPhase) {
    return AnswerScope(telegram, thread, blocks);
  }
  // The order matters: the copy is committed before it is freed, and the notice goes out last,
  // when the new schedule is in place.
  blocks.segments.CommitWorkCopy();
  blocks.segments.FreeWorkCopy();
  NotifySegmentChanged(1);
  return true;
}

// ---- 186, 187: calendar parts

bool ReadCalendar(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  // Pieces are numbered through all segments. With P parts per segment, number 2P + 1 is part 1 of
  // segment 2. In a batch the quotient is dropped and the source segment is looked up instead.
  const unsigned part = PieceNumber(telegram);
  int segment = static_cast<int>(part / kCalendarPartsPerSegment);
  if (IsBatch(thread)) {
    segment = BatchSource(blocks);
    if (segment < 0) return Refuse(telegram, kNoControllerSegment, "the controller has no load segment");
  } else if (segment >= Segments::kSegments) {
    return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
  }
  const std::span<std::uint8_t> payload(telegram.Payload(), static_cast<std::size_t>(telegram.GetPayloadSize()));
  // The part number is handed on undivided, next to the segment, in both scopes.
  blocks.segments.ReadCalendarPart(segment, part, payload);
  return true;
}

bool WriteCalendar(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  // Tested before anything else, so that a piece arriving outside a change never reaches the
  // schedule.
  if (!blocks.segments.HasWorkCopy()) return Refuse(telegram, kRefused, "no schedule change begun");
  const unsigned part = PieceNumber(telegram);
  const bool batch = IsBatch(thread);
  const unsigned segment = part / kCalendarPartsPerSegment;
  // A batch skips this test, because its segments come from BatchTargets and not from the piece
  // number.
  if (!batch && segment >= Segments::kSegments) {
    return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
  }
  // The start month is looked at only in the first part of a segment. In the other parts the byte
  // at that place is not tested.
  if (part % kCalendarPartsPerSegment == 0 && telegram.Payload()[Segments::kCalendarStartMonth] > kLastMonth) {
    return Refuse(telegram, kRefused, "calendar start month outside 1-12");
  }
  std::vector<int> targets;
  if (batch) {
    targets = BatchTargets(blocks);
  } else {
    targets.push_back(static_cast<int>(segment));
  }
  const std::span<const std::uint8_t> payload(telegram.Payload(),
                                              static_cast<std::size_t>(telegram.GetPayloadSize()));
  // Every target gets the same payload under the same part number; only the segment differs.
  for (int segment : targets) blocks.segments.WriteCalendarPart(segment, part, payload);
  return true;
}

// ---- 188, 189: the past month

bool ReadMonthTable(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  int segment = PieceNumber(telegram);
  if (IsBatch(thread)) {
    segment = BatchSource(blocks);
    if (segment < 0) return Refuse(telegram, kNoControllerSegment, "the controller has no load segment");
  } else if (segment >= Segments::kSegments) {
    return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
  }
  // The index word at +0 is not copied into the reply. Only the text and the records from the day
  // table on are.
  const std::uint8_t* table = blocks.segments.GetMonthTable(segment);
  CopyTableText(telegram.Payload(), table);
  std::memcpy(telegram.Payload(Segments::kMonthTableDays), table + Segments::kMonthTableDays, kMonthRecordsSize);
  return true;
}

// The index is a parameter because its source differs: a single write keeps the word sent in the
// payload, while a batch gives each table the number of its own segment.
void StoreMonthTable(std::uint8_t* table, std::uint16_t index, const std::uint8_t* from) {
  fields::WriteU16(table, 0, index);
  CopyTableText(table, from);
  std::memcpy(table + Segments::kMonthTableDays, from + Segments::kMonthTableDays, kMonthRecordsSize);
}

bool WriteMonthTable(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  if (!blocks.segments.HasWorkCopy()) return Refuse(telegram, kRefused, "no schedule change begun");
  std::uint8_t* work = blocks.segments.GetWorkCopy();
  const std::uint8_t* from = telegram.Payload();
  if (!IsBatch(thread)) {
    const int segment = PieceNumber(telegram);
    // The range test has to precede WorkBlock, which would otherwise compute an address beyond the
    // month tables.
    if (segment >= Segments::kSegments) return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
    StoreMonthTable(WorkBlock(work, Segments::kMonthTableOffset, Segments::kMonthTableSize, segment),
                    fields::ReadU16(from, 0), from);
    return true;
  }
  for (int segment : BatchTargets(blocks)) {
    StoreMonthTable(WorkBlock(work, Segments::kMonthTableOffset, Segments::kMonthTableSize, segment),
                    static_cast<std::uint16_t>(segment), from);
  }
  return true;
}

// ---- 190, 191: the common data

bool ReadCommonData(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/, Blocks& blocks) {
  // There is one set of common data for all segments, so neither the scope nor the piece number
  // plays a part here or in the write.
  const std::uint8_t* common = blocks.segments.GetCommonData();
  telegram.SetPayloadU16(0, fields::ReadU16(common, 0));
  std::memcpy(telegram.Payload(kCommonYearsField), common + kCommonYearsField, kCommonYearsSize);
  return true;
}

bool WriteCommonData(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/, Blocks& blocks) {
  if (!blocks.segments.HasWorkCopy()) return Refuse(telegram, kRefused, "no schedule change begun");
  // The write goes to the work copy and takes effect only with the commit, like the other parts.
  std::uint8_t* common = blocks.segments.GetWorkCopy() + Segments::kCommonOffset;
  fields::WriteU16(common, 0, telegram.GetPayloadU16(0));
  std::memcpy(common + kCommonYearsField, telegram.Payload(kCommonYearsField), kCommonYearsSize);
  return true;
}

// ---- 192, 193: the weekly pattern

void CopyWeeklyBlock(std::uint8_t* to, const std::uint8_t* from) {
  // The block is copied in three pieces around its text, so that the text passes through
  // CopyTableText while the bytes before and after it go over unchanged.
  std::memcpy(to, from, kTableTextField);
  CopyTableText(to, from);
  std::memcpy(to + kTableTextField + kTableTextSize, from + kTableTextField + kTableTextSize,
              Segments::kWeeklySize - kTableTextField - kTableTextSize);
}

bool ReadWeeklyBlock(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  int segment = PieceNumber(telegram);
  if (IsBatch(thread)) {
    segment = BatchSource(blocks);
    if (segment < 0) return Refuse(telegram, kNoControllerSegment, "the controller has no load segment");
  } else if (segment >= Segments::kSegments) {
    return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
  }
  CopyWeeklyBlock(telegram.Payload(), blocks.segments.GetWeeklyBlock(segment));
  // Set after the copy, which has just put the source segment's first word there. The mark
  // replaces it, as a batch block does not stand for one segment.
  if (IsBatch(thread)) telegram.SetPayloadU16(0, kBatchBlockMark);
  return true;
}

bool WriteWeeklyBlock(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread, Blocks& blocks) {
  if (!blocks.segments.HasWorkCopy()) return Refuse(telegram, kRefused, "no schedule change begun");
  std::uint8_t* work = blocks.segments.GetWorkCopy();
  if (!IsBatch(thread)) {
    const int segment = PieceNumber(telegram);
    if (segment >= Segments::kSegments) return Refuse(telegram, kOutOfRange, "load segment outside 0-63");
    // A single write keeps the first word as sent; only a batch replaces it.
    CopyWeeklyBlock(WorkBlock(work, Segments::kWeeklyOffset, Segments::kWeeklySize, segment), telegram.Payload());
    return true;
  }
  for (int segment : BatchTargets(blocks)) {
    std::uint8_t* block = WorkBlock(work, Segments::kWeeklyOffset, Segments::kWeeklySize, segment);
    CopyWeeklyBlock(block, telegram.Payload());
    // The copy has just brought the payload's first word into each block, so the segment number
    // has to be written after it. Targets 2 and 5 end up with 2 and 5 there, not with one shared
    // value.
    fields::WriteU16(block, 0, static_cast<std::uint16_t>(segment));
  }
  return true;
}

struct BodyRow {
  std::uint8_t id;
  TelegramExecuteBody execute;
};

// The ids come in pairs: the even one reads, and the odd one after it begins, changes or commits.
constexpr BodyRow kBodies[] = {
    {182, &Served<&ReadBasics>},     {183, &Served<&BeginChange>},
    {184, &Served<&ReadScope>},      {185, &Served<&WriteScopeOrCommit>},
    {186, &Served<&ReadCalendar>},   {187, &Served<&WriteCalendar>},
    {188, &Served<&ReadMonthTable>}, {189, &Served<&WriteMonthTable>},
    {190, &Served<&ReadCommonData>}, {191, &Served<&WriteCommonData>},
    {192, &Served<&ReadWeeklyBlock>}, {193, &Served<&WriteWeeklyBlock>},
};

}  // namespace

// Registers execute bodies only. The thread that runs them has to stay the same through a
// transfer, since it holds the scope.
void RegisterScheduleBodies() {
  for (const BodyRow& row : kBodies) RegisterTelegramBodies(row.id, {.execute = row.execute});
}

}  // namespace hx5m
