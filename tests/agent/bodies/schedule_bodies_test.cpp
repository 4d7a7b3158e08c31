// The console's transfer of the annual schedule: reads from the live
// schedule, writes into the working copy, the commit, the batch scope and
// the refusals; then once through the socket to HX5SEG.DAT.
#include "agent/bodies/schedule_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/bodies/service_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/file_names.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "support/eventually.h"
#include "support/temp_root.h"
#include "tests/agent/bodies/body_host.h"

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using bodytest::Bytes;
using bodytest::PutU16;
using bodytest::U16At;
using Segments = CSegmentData;
using Devices = CLoadObject;

// The scope travels in bytes 4 and 5 of the head. In the working scope a piece number picks a
// segment; in the batch scope the segments follow from the devices.
constexpr std::uint16_t kWorkingScope = 0;
constexpr std::uint16_t kBatchScope = 5;

// Gives bytes from 1 to 200, never 0, so a cleared byte always stands out. Seed 99 starts 100,
// 113, 126. The seed counts modulo 200: 1 and 201 give the same bytes.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 13) % 200);
  return bytes;
}

// Builds the 8-byte request of telegrams 182 to 185. For 183 the second value is an entry number;
// for 185 it is the step, where 3 begins the change and 4 commits it.
Bytes Head(std::uint16_t mode, std::uint16_t value) {
  Bytes head(8, 0);
  PutU16(head, 4, mode);
  PutU16(head, 6, value);
  return head;
}

// The three records are members of the fixture and are handed to the telegrams as global pointers.
// Requests run on the test's thread, while notices to the control go to a recorder with its own
// thread.
class ScheduleBodiesTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5m::RegisterServiceTelegramBodies();
    segments_.SetDefaults();
    devices_.SetDefaults();
    group_.SetDefaults();
    fields::WriteU16(group_.Data(), CHx5mGroupData::kGroupMarkerField, 0x4321);
    for (int s = 0; s < 4; ++s) UseSegment(s);
    // Every block of the live schedule holds something to tell apart.
    for (int s = 0; s < Segments::kSegments; ++s) {
      const auto seed = static_cast<std::uint8_t>(s);
      std::memcpy(segments_.GetCalendar(s), Pattern(Segments::kCalendarSize, seed).data(), Segments::kCalendarSize);
      // The pattern can put any value up to 200 here, but a calendar needs a real month to be
      // accepted, so April is set over it.
      segments_.GetCalendar(s)[Segments::kCalendarStartMonth] = 4;
      std::memcpy(segments_.GetMonthTable(s), Pattern(Segments::kMonthTableSize, seed + 1).data(),
                  Segments::kMonthTableSize);
      std::memcpy(segments_.GetWeeklyBlock(s), Pattern(Segments::kWeeklySize, seed + 2).data(),
                  Segments::kWeeklySize);
    }
    std::memcpy(segments_.GetCommonData(), Pattern(Segments::kCommonSize, 99).data(), Segments::kCommonSize);
    hx5m::SetSegmentData(&segments_);
    hx5m::SetLoadObject(&devices_);
    hx5m::SetGroupData(&group_);
    // The recorder's thread must run before its id is given out as the control's.
    ASSERT_TRUE(notices_.CreateThread());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, notices_.GetThreadId());
  }
  void TearDown() override {
    // The control's id is withdrawn first so that no notice is posted to the recorder while it
    // goes away; the pointers follow before the records are destroyed.
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5m::SetSegmentData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetGroupData(nullptr);
  }

  void UseSegment(int s) {
    fields::WriteU16(segments_.GetSegment(s), Segments::kEntryIndex, static_cast<std::uint16_t>(s));
    fields::WriteU16(segments_.GetSegment(s), Segments::kEntryInUse, 1);
    fields::WriteU16(segments_.GetSegment(s), Segments::kEntryNumber, static_cast<std::uint16_t>(s));
  }
  // A valid device (a member) on segment s in slot.
  void UseDevice(int slot, std::uint16_t segment) {
    std::uint8_t* record = devices_.GetDevice(slot);
    fields::WriteU16(record, Devices::kIndexField, static_cast<std::uint16_t>(slot));
    fields::WriteU16(record, Devices::kInUseField, 1);
    // Slot 0 is the controller, whose segment a batch read shows; the other slots are members.
    fields::WriteU16(record, Devices::kNodeKindField, slot == 0 ? Devices::kNodeKindController : Devices::kNodeKindMember);
    fields::WriteU16(record, Devices::kSegmentField, segment);
  }

  struct Answer {
    int result = -1;
    Bytes payload;
  };
  // Runs a console's request of id on thread_ as the control does.
  Answer Ask(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0) {
    // Builds the datagram by hand, header fields included, and turns it into the telegram its id
    // calls for, so the request takes the same shape as one received from a console.
    CHx5mTelegramGeneric received(id);
    received.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + payload.size()));
    if (!payload.empty()) std::memcpy(received.Data() + tg::kHeaderSize, payload.data(), payload.size());
    tg::WriteU16(received.Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
    // The piece number chooses the block. Calendars have three parts per segment, so the piece is
    // 3 * segment + part; month tables and weekly blocks use the segment itself.
    tg::WriteU16(received.Data(), tg::kPieceNumberOffset, piece);
    tg::WriteU16(received.Data(), tg::kAddresseeKindOffset, 0x11);
    tg::WriteU16(received.Data(), tg::kSenderKindOffset, 0x12);
    received.SetSource("127.0.0.1", 4000, "127.0.0.1");
    received.SetSourceId(id);
    received.SetPeerKind(0x12);
    auto telegram = CHx5mTelegramOfId::FromReceived(received);
    // A refused telegram already carries its result, so the reply with result 0 is prepared only
    // after success.
    if (telegram->Execute(thread_)) telegram->PrepareReply(0);
    Answer answer;
    answer.result = telegram->GetResult();
    // The payload is copied because the telegram is destroyed on return.
    answer.payload.assign(telegram->Payload(), telegram->Payload() + telegram->GetPayloadSize());
    return answer;
  }
  int Result(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0) { return Ask(id, payload, piece).result; }

  // A change opens in two steps, 183 and then 185 with 3. A failed ASSERT leaves only this helper,
  // so the test goes on without an open change.
  void Begin(std::uint16_t scope) {
    ASSERT_EQ(Result(183, Head(scope, 3)), 0);
    ASSERT_EQ(Result(185, Head(scope, 3)), 0);
  }
  // The commit is sent with scope 0 even when the change was begun in the batch scope.
  void Commit() { ASSERT_EQ(Result(185, Head(0, 4)), 0); }

  Bytes Live() const { return Bytes(segments_.Data(), segments_.Data() + Segments::kDataLength); }
  // Cuts one of a calendar's three parts out of the live schedule. Part 0 has its own size; parts
  // 1 and 2 follow it with equal sizes, so part 2 starts at kFirstPartSize + kPartSize.
  Bytes CalendarPart(int s, int part) {
    const std::size_t from = part == 0 ? 0 : Segments::kFirstPartSize + (part - 1) * Segments::kPartSize;
    const std::size_t size = part == 0 ? Segments::kFirstPartSize : Segments::kPartSize;
    return Bytes(segments_.GetCalendar(s) + from, segments_.GetCalendar(s) + from + size);
  }

  hx5test::TempRoot temp_;
  Segments segments_;
  Devices devices_;
  CHx5mGroupData group_;
  CHx5mSeqBase thread_;
  bodytest::NoticeRecorder notices_;
};

TEST_F(ScheduleBodiesTest, WritesStayInTheWorkingCopyUntilTheCommit) {
  Answer basics = Ask(182, Head(0, 0));
  EXPECT_EQ(basics.result, 0);
  EXPECT_EQ(U16At(basics.payload, 2), 0x4321);
  EXPECT_EQ(U16At(basics.payload, 6), 4) << "the segments in use";
  // The batch scope shows all segments as a single block, where the working scope counts the four
  // that SetUp put in use.
  EXPECT_EQ(U16At(Ask(182, Head(1, 0)).payload, 6), 1) << "one batch block";

  Begin(kWorkingScope);
  EXPECT_TRUE(segments_.HasWorkCopy());
  EXPECT_EQ(fields::ReadU16(segments_.GetSegment(3), Segments::kEntryNumber), 3);

  // Segment 1: calendar part 1 and part 0, the past month, the weekly
  // block; and the common data.
  const Bytes part1 = Pattern(3420, 201);
  Bytes part0 = Pattern(3420, 202);
  part0[Segments::kCalendarStartMonth] = 10;
  Bytes month = Pattern(872, 203);
  // The two-byte text gets one character and a NUL, because only one character survives reading
  // and writing; a second would make the comparison after the commit fail.
  month[2] = 'M';
  month[3] = 0;
  Bytes weekly = Pattern(236, 204);
  weekly[2] = 'W';
  weekly[3] = 0;
  const Bytes common = Pattern(28, 205);
  const Bytes oldPart1 = CalendarPart(1, 1);
  // Piece 4 is part 1 of segment 1, and piece 3 is its part 0. Sending them in this order shows
  // that the parts need not come in sequence.
  EXPECT_EQ(Result(187, part1, 3 * 1 + 1), 0);
  EXPECT_EQ(Result(187, part0, 3 * 1 + 0), 0);
  EXPECT_EQ(Result(189, month, 1), 0);
  EXPECT_EQ(Result(193, weekly, 1), 0);
  EXPECT_EQ(Result(191, common), 0);

  // Reads show the live schedule meanwhile.
  Answer read = Ask(186, Bytes(3420, 0), 3 * 1 + 1);
  EXPECT_EQ(read.result, 0);
  // Parts 1 and 2 hold 3416 bytes, four fewer than the 3420 that are sent, so the last four are
  // not compared.
  EXPECT_EQ(Bytes(read.payload.begin(), read.payload.begin() + 3416), oldPart1);
  EXPECT_EQ(Ask(188, Bytes(872, 0), 1).payload[4], segments_.GetMonthTable(1)[4]);
  // The written value must not show yet, which the comparison with the live table alone would not
  // prove.
  EXPECT_NE(Ask(188, Bytes(872, 0), 1).payload[4], month[4]);
  EXPECT_NE(Ask(192, Bytes(236, 0), 1).payload[40], weekly[40]);
  EXPECT_NE(Ask(190, Bytes(28, 0)).payload[4], common[4]);

  Commit();
  EXPECT_FALSE(segments_.HasWorkCopy());
  // The commit posts one notice to the control. It is recorded on another thread, so the test
  // waits for it.
  EXPECT_TRUE(hx5test::Eventually([&] { return notices_.Count(hx5m::kSegmentChangedMessage) == 1; }));
  EXPECT_EQ(notices_.Notices().back().wParam, 1u);

  EXPECT_EQ(CalendarPart(1, 1), Bytes(part1.begin(), part1.begin() + 3416));
  EXPECT_EQ(CalendarPart(1, 0), part0);
  read = Ask(188, Bytes(872, 0), 1);
  EXPECT_EQ(bodytest::TextAt(read.payload, 2, 2), "M");
  EXPECT_EQ(Bytes(read.payload.begin() + 4, read.payload.end()), Bytes(month.begin() + 4, month.end()));
  EXPECT_EQ(U16At(Bytes(segments_.GetMonthTable(1), segments_.GetMonthTable(1) + 2), 0), U16At(month, 0));
  read = Ask(192, Bytes(236, 0), 1);
  EXPECT_EQ(read.payload, weekly);
  read = Ask(190, Bytes(28, 0));
  EXPECT_EQ(U16At(read.payload, 0), U16At(common, 0));
  EXPECT_EQ(Bytes(read.payload.begin() + 4, read.payload.end()), Bytes(common.begin() + 4, common.end()));
  EXPECT_EQ(U16At(read.payload, 2), 0) << "bytes 2 and 3 are not read";
  // Nothing else moved.
  EXPECT_NE(CalendarPart(2, 1), Bytes(part1.begin(), part1.begin() + 3416));
}

TEST_F(ScheduleBodiesTest, WritesOutsideTheScheduleAreRefusedAndChangeNothing) {
  // Kept from before the first refusal and compared after the last one.
  const Bytes before = Live();
  // No change begun: nothing is written anywhere.
  EXPECT_EQ(Result(187, Pattern(3420, 1), 4), 3);
  EXPECT_EQ(Result(189, Pattern(872, 2), 1), 3);
  EXPECT_EQ(Result(191, Pattern(28, 3)), 3);
  EXPECT_EQ(Result(193, Pattern(236, 4), 1), 3);
  EXPECT_FALSE(segments_.HasWorkCopy());

  // Segments run from 0 to 63, so 64 is the first entry that does not exist.
  EXPECT_EQ(Result(183, Head(0, 64)), 8) << "no entry 64";
  EXPECT_FALSE(segments_.HasWorkCopy());
  Begin(kWorkingScope);
  Bytes badMonth(3420, 0);
  // The start month lies in part 0, so the write has to go to piece 6, part 0 of segment 2. The
  // segment exists, so the answer is 3 for the value and not 8 for the place.
  badMonth[Segments::kCalendarStartMonth] = 13;
  // Each row is sent while a change is open, so the refusal is due to the row itself. Piece 3 * 64
  // = 192 is the first beyond the last part, which is 3 * 63 + 2 = 191.
  const struct {
    std::uint8_t id;
    Bytes payload;
    std::uint16_t piece;
    int answer;
  } writes[] = {
      {187, Pattern(3420, 5), 3 * 64, 8},  // segment 64
      {187, Pattern(3420, 5), 0xFFFF, 8},  // far beyond
      {187, badMonth, 3 * 2, 3},           // a start month of 13
      {189, Pattern(872, 6), 64, 8},
      {193, Pattern(236, 7), 64, 8},
      // Reads of blocks that do not exist.
      {186, Bytes(3420, 0), 3 * 64, 8},
      {188, Bytes(872, 0), 64, 8},
      {192, Bytes(236, 0), 64, 8},
  };
  for (const auto& write : writes) {
    EXPECT_EQ(Result(write.id, write.payload, write.piece), write.answer)
        << "id " << int(write.id) << " piece " << write.piece;
  }
  // The commit is the real check: a write that was refused but had still reached the working copy
  // would now appear in the live schedule.
  Commit();
  EXPECT_EQ(Live(), before);
}

TEST_F(ScheduleBodiesTest, AChangeWaitsWhileALoadSegmentIsSwitched) {
  // One segment in use that is switched is enough to refuse the start of a change with 7.
  segments_.SetSwitchState(2, Segments::kSwitchedOn);
  EXPECT_EQ(Result(183, Head(0, 3)), 7);
  EXPECT_FALSE(segments_.HasWorkCopy());

  segments_.SetSwitchState(2, Segments::kSwitchNone);
  Begin(kWorkingScope);
  EXPECT_EQ(Result(187, Pattern(3420, 8), 4), 0);
  // Here the switching starts after the change was begun, so the commit has to check again.
  segments_.SetSwitchState(1, Segments::kSwitchOffRequested);
  // Taken after the switch state is set, so that only the commit lies between the two pictures.
  const Bytes before = Live();
  EXPECT_EQ(Result(185, Head(0, 4)), 7);
  EXPECT_FALSE(segments_.HasWorkCopy()) << "the working copy is dropped";
  EXPECT_EQ(Live(), before);
  // A segment not in use may be switched.
  segments_.SetSwitchState(1, Segments::kSwitchNone);
  // SetUp uses segments 0 to 3, so the state of segment 9 does not count.
  segments_.SetSwitchState(9, Segments::kSwitchedOff);
  EXPECT_EQ(Result(183, Head(0, 3)), 0);
}

TEST_F(ScheduleBodiesTest, ABatchWriteGoesToEverySegmentInUseWithoutEquipmentOnTheWholeUps) {
  // The controller is on segment 2 and a member on segment 1. With no device on segment 0, the
  // batch goes to the segments in use from 1 to 3.
  UseDevice(0, 2);
  UseDevice(1, 1);
  Begin(kBatchScope);
  // The scope is remembered on the thread, so the later requests need not carry it.
  EXPECT_EQ(thread_.GetScheduleScope(), kBatchScope);
  const Bytes segment0Calendar = CalendarPart(0, 0);
  Bytes part0 = Pattern(3420, 9);
  part0[Segments::kCalendarStartMonth] = 1;
  PutU16(part0, 0, 0xFFFF);  // the console's mark of a batch node
  EXPECT_EQ(Result(187, part0, 0), 0);
  Bytes month = Pattern(872, 10);
  PutU16(month, 0, 0xFFFF);
  EXPECT_EQ(Result(189, month, 0), 0);
  Bytes weekly = Pattern(236, 11);
  PutU16(weekly, 0, 0xFFFF);
  EXPECT_EQ(Result(193, weekly, 0), 0);
  Commit();
  for (int s = 1; s < 4; ++s) {
    SCOPED_TRACE(s);
    // The calendar keeps the mark 0xFFFF in its first two bytes, as part0 has it, while the month
    // table and the weekly block get the segment's own number there.
    EXPECT_EQ(CalendarPart(s, 0), part0);
    EXPECT_EQ(fields::ReadU16(segments_.GetMonthTable(s), 0), s);
    EXPECT_EQ(fields::ReadU16(segments_.GetWeeklyBlock(s), 0), s);
    EXPECT_EQ(segments_.GetWeeklyBlock(s)[100], weekly[100]);
  }
  EXPECT_EQ(CalendarPart(0, 0), segment0Calendar) << "never segment 0";
  EXPECT_NE(CalendarPart(4, 0), part0) << "nor one not in use";

  // A batch read shows the controller's segment, marked.
  Answer read = Ask(192, Bytes(236, 0), 0);
  // The number 2 stored in the block is replaced by the mark on the way out.
  EXPECT_EQ(U16At(read.payload, 0), 0xFFFF);
  EXPECT_EQ(read.payload[100], segments_.GetWeeklyBlock(2)[100]);
  // Part 1 was not written, so each segment still holds its own pattern there and the comparison
  // shows that segment 2 was read.
  read = Ask(186, Bytes(3420, 0), 1);
  EXPECT_EQ(Bytes(read.payload.begin(), read.payload.begin() + 3416), CalendarPart(2, 1));

  // Equipment on the whole UPS: segment 0 alone.
  UseDevice(2, 0);
  Begin(kBatchScope);
  Bytes part1 = Pattern(3420, 12);
  EXPECT_EQ(Result(187, part1, 1), 0);
  EXPECT_EQ(Result(189, month, 0), 0);
  Commit();
  EXPECT_EQ(CalendarPart(0, 1), Bytes(part1.begin(), part1.begin() + 3416));
  EXPECT_NE(CalendarPart(1, 1), Bytes(part1.begin(), part1.begin() + 3416));
  // The mark sent with the month table is again replaced by the segment's number, here 0.
  EXPECT_EQ(fields::ReadU16(segments_.GetMonthTable(0), 0), 0);
  // In the batch scope piece 5 does not mean segment 5; the answer is the table of segment 0.
  read = Ask(188, Bytes(872, 0), 5);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.payload[100], segments_.GetMonthTable(0)[100]);
}

TEST_F(ScheduleBodiesTest, ABatchReadWithoutTheControllersSegmentIsRefused) {
  UseDevice(0, 70);  // the controller on no segment that exists
  // Telegram 184 sets the batch scope for reading; no change is begun.
  ASSERT_EQ(Result(184, Head(kBatchScope, 0)), 0);
  EXPECT_EQ(Result(188, Bytes(872, 0), 0), 10);
  EXPECT_EQ(Result(186, Bytes(3420, 0), 0), 10);
  EXPECT_EQ(Result(192, Bytes(236, 0), 0), 10);
}

TEST_F(ScheduleBodiesTest, TheTwoByteTextsAreReadWithinTheirField) {
  // Two characters fill the field without a NUL. On reading, the second gives way to the end of
  // the text.
  std::memcpy(segments_.GetMonthTable(1) + 2, "XY", 2);
  std::memcpy(segments_.GetWeeklyBlock(1) + 2, "\x82\xA0", 2);  // a two-byte character fills it
  Answer read = Ask(188, Bytes(872, 0), 1);
  EXPECT_EQ(read.payload[2], 'X');
  EXPECT_EQ(read.payload[3], 0);
  read = Ask(192, Bytes(236, 0), 1);
  // A two-byte character has no room beside the NUL, so the text becomes empty and not a lone
  // first byte.
  EXPECT_EQ(read.payload[2], 0) << "no half character";
  EXPECT_EQ(read.payload[3], 0);

  Begin(kWorkingScope);
  Bytes month = Pattern(872, 13);
  month[2] = 'A';
  month[3] = 'B';
  EXPECT_EQ(Result(189, month, 1), 0);
  Commit();
  EXPECT_EQ(segments_.GetMonthTable(1)[2], 'A');
  // Writing follows the same rule as reading: of "AB" only the first letter is stored.
  EXPECT_EQ(segments_.GetMonthTable(1)[3], 0);
}

// ---- through the socket, to the file

class ScheduleHostTest : public bodytest::BodyHostTest {};

TEST_F(ScheduleHostTest, ACommittedPartReachesTheFileAndOnlyASignedOnConsoleWrites) {
  {
    ResetSystemInfoCache();  // the program folder of this test
    Segments file;
    file.SetDefaults();
    for (int s = 0; s < 2; ++s) {
      fields::WriteU16(file.GetSegment(s), Segments::kEntryIndex, static_cast<std::uint16_t>(s));
      fields::WriteU16(file.GetSegment(s), Segments::kEntryInUse, 1);
    }
    // The file must be in place before the host starts, since the host takes its schedule from it.
    ASSERT_TRUE(file.WriteFile());
  }
  StartHost({.port = 3193});
  bodytest::Console console(*host_);
  bodytest::Console stranger(*host_);
  const Bytes part = Pattern(3420, 20);

  // The stranger has not signed on, so it is refused; it tries again during the change and at the
  // commit.
  EXPECT_EQ(stranger.Result(183, Head(0, 2)), 3);
  console.SignOn();
  EXPECT_EQ(console.Result(183, Head(0, 2)), 0);
  EXPECT_EQ(console.Result(185, Head(0, 3)), 0);
  // Piece 5 is part 2 of segment 1, the last part of its calendar. The console has the change open
  // at this point, and that does not help the stranger.
  EXPECT_EQ(stranger.Result(187, part, 3 * 1 + 2), 3);
  EXPECT_EQ(console.Result(187, part, 3 * 1 + 2), 0);
  const Bytes written(part.begin(), part.begin() + 3416);
  // A missing or refused reply gives an empty result, so no bytes are cut from a payload that is
  // not there.
  const auto partRead = [](const std::optional<hx5test::ReceivedDatagram>& reply) {
    if (!reply || reply->result() != 0) return Bytes{};
    const Bytes payload = reply->payload();
    return Bytes(payload.begin(), payload.begin() + 3416);
  };
  EXPECT_NE(partRead(console.Ask(186, Bytes(3420, 0), 3 * 1 + 2)), written);
  EXPECT_EQ(stranger.Result(185, Head(0, 4)), 3);
  EXPECT_EQ(console.Result(185, Head(0, 4)), 0);

  // Skips segment 0's calendar, then parts 0 and 1 of segment 1, to reach the written part in the
  // file.
  const std::size_t at = Segments::kCalendarOffset + Segments::kCalendarSize * 1 + Segments::kFirstPartSize +
                         Segments::kPartSize;
  const auto filePart = [&] {
    const std::string file = hx5test::ReadFileText(temp_.home() + hx5::files::kSegmentData);
    // The file may be read while it is being written. Any other length counts as not ready, and
    // the next try reads it again.
    if (file.size() != Segments::kDataLength) return Bytes{};
    return Bytes(file.begin() + at, file.begin() + at + 3416);
  };
  EXPECT_TRUE(hx5test::Eventually([&] { return filePart() == written; }));
  EXPECT_EQ(partRead(stranger.Ask(186, Bytes(3420, 0), 3 * 1 + 2)), written) << "reads are open";
}

}  // namespace
