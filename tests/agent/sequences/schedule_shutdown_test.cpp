// The schedule shutdown sequence of a controller and the member shutdown
// sequence on a fake clock: the countdown from the segment's calendar, what
// the control, the UPS link and the members' managers are told, the own
// shutdown, its refusal and the calendar roll.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/sequences/member_managers.h"
#include "agent/sequences/schedule_calendar.h"
#include "agent/sequences/seq_member_shutdown.h"
#include "agent/sequences/seq_powerfail_shutdown.h"
#include "agent/sequences/seq_schedule_shutdown.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/hx5a_thread.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"
#include "support/device_table_image.h"
#include "support/messages_taken.h"
#include "support/schedule_day_runs.h"
#include "support/scoped_time_zone.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"
#include "fed_by_other_upss.h"

namespace {

using Seq = CHx5mSeqScheduleShutDown;
using hx5test::Day;
using hx5test::kOnAllDay;
using hx5test::LocalTime;
using hx5test::Runs;

// Stands in for the control, the UPS link and the members' managers.
class Recorder : public CHx5aThread {
 public:
  struct Entry {
    std::string text;
    std::time_t time;
  };
  std::vector<std::string> Log() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> texts;
    for (const Entry& e : log_) texts.push_back(e.text);
    return texts;
  }
  bool Has(const std::string& text) {
    const auto log = Log();
    return std::find(log.begin(), log.end(), text) != log.end();
  }
  std::time_t TimeOf(const std::string& text) {
    std::lock_guard guard(mutex_);
    for (const Entry& e : log_) {
      if (e.text == text) return e.time;
    }
    return 0;
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    std::string text;
    std::time_t time = hx5::CurrentTime();
    if (message.message == CHx5mEventRecord::kMessage) {
      const auto event = message.object.Take<CHx5mEventRecord>();
      time = event->time;
      text = "event " + std::to_string(event->eventCode) + "/" + std::to_string(static_cast<std::int16_t>(event->value));
    } else if (message.message == Seq::kManagerCountdown) {
      text = "member " + std::to_string(static_cast<std::int64_t>(message.wParam));
    } else if (message.message == Seq::kLinkTimedSwitch) {
      text = "switch " + std::to_string(message.wParam) + " on at " + std::to_string(message.lParam);
    } else {
      text = "message " + std::to_string(message.message);
    }
    std::lock_guard guard(mutex_);
    log_.push_back({text, time});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> log_;
};

// Telegram 81 from the controller as the member's socket thread hands it on.
class CountdownTelegram : public seqtest::TestTelegram {
 public:
  explicit CountdownTelegram(std::uint16_t minutes) : TestTelegram(81, 2) { SetPayloadU16(0, minutes); }
  bool Execute(CHx5mSeqBase& thread) override { return thread.OnRequest081(*this); }
};

struct Layout {
  int sequenceSegment = 0;
  int controllerSegment = 0;
  int memberSegment = 0;
};

class ScheduleShutdownTest : public testing::Test {
 protected:
  // 11:55:50 local on a day whose segment calendars switch off at noon.
  static constexpr int kYear = 2027, kMonth = 4, kDay = 15;

  void SetUp() override {
    clock_ = std::make_unique<hx5::FakeTimeSource>(0xFFFFF000u, LocalTime(kYear, kMonth, kDay, 11, 55, 50));
    hx5::SetTimeSource(clock_.get());
    recorder_ = std::make_unique<Recorder>();
    ASSERT_TRUE(recorder_->CreateThread());
    for (auto thread : {hx5m::KnownThread::kControl, hx5m::KnownThread::kProtocol}) {
      hx5m::SetKnownThreadId(thread, recorder_->GetThreadId());
    }
    const hx5::ThreadId managers = recorder_->GetThreadId();
    hx5m::SetMemberManagerWalk([managers](const hx5m::MemberManagerVisit& visit) { visit({managers, "member1"}); });
    hx5m::InitSegmentState();
    hx5m::SetShutdownStarted(false);
    hx5m::SetUpsLinkUp(true);
    hx5m::SetOwnNodeKind(hx5::telegram::kNodeKindControllerService);
    segments_ = std::make_unique<CSegmentData>();
    hx5m::SetLoadObject(&devices_);
    hx5m::SetSegmentData(segments_.get());
    hx5m::SetConfigData(&config_);
  }
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      // Taken before the clock moves: an idle controller's wait may end a
      // minute ahead, and the clock would run on past it meanwhile.
      EXPECT_TRUE(hx5test::Eventually([&] { return sequence_->IsEnded(); }));
      EXPECT_TRUE(DriveUntil([&] { return !hx5::HasMessageQueue(sequence_->GetThreadId()); }, 10));
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5m::SetMemberManagerWalk(nullptr);
    hx5m::SetConfigData(nullptr);
    hx5m::SetSegmentData(nullptr);
    hx5m::SetLoadObject(nullptr);
    for (auto thread : {hx5m::KnownThread::kControl, hx5m::KnownThread::kProtocol}) hx5m::SetKnownThreadId(thread, 0);
    recorder_->PostQuit(0);
    recorder_->WaitForEnd();
    recorder_.reset();
    hx5m::InitSegmentState();
    hx5m::SetShutdownStarted(false);
    hx5m::SetUpsLinkUp(false);
    hx5::SetTimeSource(nullptr);
  }

  void Devices(const Layout& layout, std::uint16_t appEnd = 0, std::uint16_t down = 0) {
    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = static_cast<std::uint16_t>(layout.controllerSegment)});
    image.SetDevice(1, {.index = 1, .segment = static_cast<std::uint16_t>(layout.memberSegment)});
    image.SetKey(1, "member1", true);
    image.SetTiming(0, {.index = 0, .appTerm = appEnd, .delay = down});
    std::copy(image.bytes().begin(), image.bytes().end(), devices_.Data());
  }

  // Segment s's calendar starts with (year, month); every day on all day
  // but today, which switches off at noon.
  void Calendar(int s, int year, int month, const Day& today = Runs({0x8000 | 720})) {
    std::uint8_t* calendar = segments_->GetCalendar(s);
    hx5::fields::WriteU16(calendar, 0, static_cast<std::uint16_t>(s));
    calendar[CSegmentData::kCalendarStartYear] = static_cast<std::uint8_t>(year - 1900);
    calendar[CSegmentData::kCalendarStartMonth] = static_cast<std::uint8_t>(month);
    for (int slot = 0; slot < 366; ++slot) std::memcpy(calendar + 4 + 28 * slot, kOnAllDay.data(), 28);
    SetToday(s, today);
  }
  void SetToday(int s, const Day& record) {
    std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
    std::memcpy(segments_->GetCalendar(s) + 4 + 28 * CSegmentData::GetDayIndex(kYear, kMonth, kDay), record.data(), 28);
  }
  void StartSchedule(int segment) {
    CHx5mScheduleShutdownServices services;
    services.runCommand = [this](const std::string& command) { commands_.push_back(command); };
    services.pcDownPauseMs = 0;
    sequence_ = std::make_unique<Seq>(0, segment, 0, services);
    ASSERT_TRUE(sequence_->CreateThread());
  }
  void StartMember() {
    hx5m::SetOwnNodeKind(hx5::telegram::kNodeKindMemberService);
    CHx5mScheduleShutdownServices services;
    services.pcDownPauseMs = 0;
    sequence_ = std::make_unique<CHx5mSeqMemberShutDown>(0, 0, services);
    ASSERT_TRUE(sequence_->CreateThread());
  }
  // Taken before the clock moves on: a thread slow to get to it would
  // find the clock gone on without it.
  void SendCountdown(std::uint16_t minutes) {
    ASSERT_TRUE(sequence_->PostMessageWithRetry(CHx5mSeqBase::kRequestReceived, 0, 0, 100,
                                                std::unique_ptr<CHx5mTelegram>(std::make_unique<CountdownTelegram>(minutes))));
    ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence_->GetThreadId()));
  }

  // Moves the clock 100 ms on whenever a thread waits on it, until done,
  // at most maxSeconds of the clock's time; real time is only the limit of
  // a hung run. The threads a step wakes wait again before the next step,
  // so that a slow one does not find the clock gone on without it.
  template <class Pred>
  bool DriveUntil(Pred done, int maxSeconds = 400) {
    const std::uint64_t end = clock_->Elapsed() + static_cast<std::uint64_t>(maxSeconds) * 1000;
    for (int round = 0; round < 200000; ++round) {
      if (done()) return true;
      if (clock_->Elapsed() >= end) break;
      if (!clock_->WaitForSleepers(1, 5)) continue;
      const std::size_t waiting = clock_->Sleepers();
      clock_->Advance(100);
      clock_->WaitForSleepers(waiting, 50);
      // The recorder notes the time it takes a message at: it has taken
      // what the step set off before the clock moves on, however long the
      // sequence sleeps.
      hx5test::WaitUntilMessagesTaken(recorder_->GetThreadId());
    }
    // What the last step set off has its moment to arrive.
    return hx5test::Eventually(done, std::chrono::milliseconds(200));
  }
  bool DriveUntilLogged(const std::string& entry, int maxSeconds = 400) {
    return DriveUntil([&] { return recorder_->Has(entry); }, maxSeconds);
  }
  std::vector<std::string> Log() { return recorder_->Log(); }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const std::string& e : Log()) {
      if (e.rfind("event ", 0) == 0) events.push_back(e);
    }
    return events;
  }
  // The machine sleeps for seconds of the clock: each sequence is told
  // before (its timers stop, so nothing waits on the clock any more) and
  // after, with the time it slept.
  void SleepFor(int seconds, std::vector<CHx5mSeqBase*> sequences = {}) {
    if (sequences.empty()) sequences.push_back(sequence_.get());
    for (CHx5mSeqBase* sequence : sequences) {
      ASSERT_TRUE(sequence->PostMessageWithRetry(Seq::kSuspend, 0, 0, 100));
      ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence->GetThreadId()));
    }
    ASSERT_EQ(clock_->Sleepers(), 0u) << "timers still run";
    clock_->Advance(static_cast<std::uint32_t>(seconds) * 1000);
    for (CHx5mSeqBase* sequence : sequences) {
      ASSERT_TRUE(sequence->PostMessageWithRetry(Seq::kResume, static_cast<std::uint64_t>(seconds), 0, 100));
      ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence->GetThreadId()));
    }
  }
  std::unique_ptr<CHx5mSeqShutDown> StartPowerFailure() {
    CHx5mShutdownServices services;
    services.runCommand = [](const std::string&) {};
    services.pcDownPauseMs = 0;
    hx5m::LockSegmentStateD();
    auto sequence = std::make_unique<CHx5mSeqUmcUmmPowerfailShutdown>(0, 1, 0, 0, services);
    hx5m::UnlockSegmentStateD();
    EXPECT_TRUE(sequence->CreateThread());
    return sequence;
  }
  void End(std::unique_ptr<CHx5mSeqShutDown>& sequence) {
    sequence->PostQuit(0);
    EXPECT_TRUE(DriveUntil([&] { return !hx5::HasMessageQueue(sequence->GetThreadId()); }, 10));
    sequence->WaitForEnd();
    sequence.reset();
  }
  std::time_t Noon() const { return LocalTime(kYear, kMonth, kDay, 12, 0); }
  std::time_t NextMidnight() const { return LocalTime(kYear, kMonth, kDay + 1, 0, 0); }

  hx5test::TempRoot temp_;
  hx5test::ScopedTimeZone zone_{"Europe/Berlin"};
  std::unique_ptr<hx5::FakeTimeSource> clock_;
  std::unique_ptr<Recorder> recorder_;
  CLoadObject devices_;
  std::unique_ptr<CSegmentData> segments_;
  CHx5mConfigData config_;
  std::unique_ptr<Seq> sequence_;
  std::vector<std::string> commands_;
};

TEST_F(ScheduleShutdownTest, SwitchOffFourMinutesTenAheadCountsFromFiveAtTheFirstTick) {
  Devices({});
  Calendar(0, kYear, kMonth);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("event 204/5", 5)) << testing::PrintToString(Log());
  EXPECT_LE(recorder_->TimeOf("event 204/5") - LocalTime(kYear, kMonth, kDay, 11, 55, 50), 2);
  EXPECT_EQ(sequence_->GetState(), Seq::kCountingDown);
  EXPECT_TRUE(DriveUntilLogged("member 5", 2));
}

TEST_F(ScheduleShutdownTest, SegmentSwitchOffCountsDownThenSwitchesAndShutsDown) {
  // The controller on the switched segment: the whole run to its own
  // shutdown, across the tick counter's wrap.
  Devices({}, 2, 0);
  Calendar(0, kYear, kMonth);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("message 1045", 400)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 204/5", "event 204/4", "event 204/3", "event 204/2",
                                                 "event 204/1", "event 3/0", "event 208/0"}));
  EXPECT_TRUE(recorder_->Has("switch 0 on at " + std::to_string(NextMidnight())));
  EXPECT_GE(recorder_->TimeOf("switch 0 on at " + std::to_string(NextMidnight())), Noon());
  EXPECT_TRUE(recorder_->Has("member 0"));
  // Application-end 2 s: three ticks after the switch-off's.
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 208/0") - Noon()), 4, 2);
  EXPECT_TRUE(hx5m::IsShutdownStarted());
  EXPECT_EQ(sequence_->GetState(), Seq::kShutdownTaken);
}

// A switch-off 4 min 10 s ahead, as a controller and its members live it:
// the controller counts down from five and tells its members each minute,
// then switches the segment off until the next switch-on and shuts down;
// a member told those minutes counts them down, each once, to its own
// shutdown.
TEST_F(ScheduleShutdownTest, ASwitchOffFourMinutesTenAheadCountsFromFiveOnTheControllerAndItsMembers) {
  const std::vector<std::string> countdown{"event 204/5", "event 204/4", "event 204/3", "event 204/2", "event 204/1",
                                           "event 3/0",   "event 208/0"};
  Devices({}, 2, 3);
  Calendar(0, kYear, kMonth);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("message 1045", 400)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), countdown);
  std::vector<std::string> told;
  for (const std::string& entry : Log()) {
    if (entry.rfind("member ", 0) == 0) told.push_back(entry);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"member 5", "member 4", "member 3", "member 2", "member 1", "member 0"}));
  const std::string switched = "switch 0 on at " + std::to_string(NextMidnight());
  ASSERT_TRUE(recorder_->Has(switched));
  EXPECT_GE(recorder_->TimeOf(switched), Noon());
  EXPECT_GE(recorder_->TimeOf("event 208/0"), Noon());

  TearDown();
  SetUp();
  StartMember();
  for (int minutes = 5; minutes >= 1; --minutes) {
    SendCountdown(static_cast<std::uint16_t>(minutes));
    ASSERT_TRUE(DriveUntilLogged("event 204/" + std::to_string(minutes), 5)) << testing::PrintToString(Log());
    DriveUntil([] { return false; }, 59);
  }
  ASSERT_TRUE(DriveUntilLogged("message 2142", 120)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), countdown);
}

// An idle controller sleeps between the moments its tick can find anything
// new, and still tells each minute and counts down at the very second a
// tick every second would: with the switch-off at 12:10, the members hear
// 15 at the first tick and 14 to 0 at each whole minute before it, the
// events come at 12:05 to 12:09 and the switch-off at 12:10.
TEST_F(ScheduleShutdownTest, AnIdleControllerTellsAndCountsDownAtTheSameSeconds) {
  Devices({}, 2, 0);
  Calendar(0, kYear, kMonth, Runs({0x8000 | 730}));
  const std::time_t start = hx5::CurrentTime();
  const std::time_t off = LocalTime(kYear, kMonth, kDay, 12, 10);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("message 1045", 900)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 204/5", "event 204/4", "event 204/3", "event 204/2",
                                                 "event 204/1", "event 3/0", "event 208/0"}));
  const auto expectWithinASecondOf = [&](const std::string& entry, std::time_t due) {
    ASSERT_TRUE(recorder_->Has(entry)) << entry;
    EXPECT_GE(recorder_->TimeOf(entry), due) << entry;
    EXPECT_LE(recorder_->TimeOf(entry), due + 1) << entry;
  };
  for (int minutes = 5; minutes >= 1; --minutes) expectWithinASecondOf("event 204/" + std::to_string(minutes), off - 60 * minutes);
  expectWithinASecondOf("member 15", start + 1);
  for (int minutes = 14; minutes >= 0; --minutes) expectWithinASecondOf("member " + std::to_string(minutes), off - 60 * minutes);
  expectWithinASecondOf("switch 0 on at " + std::to_string(NextMidnight()), off);
}

// A schedule changed while the controller sleeps is taken when the control
// says so, not at the next whole minute: a switch-off moved to within five
// minutes starts the countdown at once, from five.
TEST_F(ScheduleShutdownTest, AnIdleControllerTakesAChangedScheduleAtOnce) {
  Devices({});
  Calendar(0, kYear, kMonth, Runs({0x8000 | 780}));  // off at 13:00
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("member 65", 5)) << testing::PrintToString(Log());
  DriveUntil([] { return false; }, 1);
  const std::time_t changed = hx5::CurrentTime();
  SetToday(0, Runs({0x8000 | 720}));  // off at noon instead
  ASSERT_TRUE(sequence_->PostMessageWithRetry(Seq::kScheduleChanged, 0, 0, 100));
  ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence_->GetThreadId()));
  ASSERT_TRUE(DriveUntilLogged("event 204/5", 2)) << testing::PrintToString(Log());
  EXPECT_LE(recorder_->TimeOf("event 204/5"), changed + 1);
  EXPECT_LT(recorder_->TimeOf("event 204/5"), LocalTime(kYear, kMonth, kDay, 11, 56));
}

// The calendar rolls at the first second of a month, though the sequence
// sleeps through the minutes before it.
TEST_F(ScheduleShutdownTest, AnIdleControllerRollsTheCalendarAtTheMonthsStart) {
  Devices({});
  Calendar(0, kYear, kMonth, kOnAllDay);
  const std::time_t lastHalfMinute = LocalTime(kYear, kMonth, 30, 23, 59, 30);
  clock_->Advance(static_cast<std::uint32_t>(lastHalfMinute - hx5::CurrentTime()) * 1000u);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("message 2327", 60)) << testing::PrintToString(Log());
  const std::time_t first = LocalTime(kYear, kMonth + 1, 1, 0, 0);
  EXPECT_GE(recorder_->TimeOf("message 2327"), first);
  EXPECT_LE(recorder_->TimeOf("message 2327"), first + 1);
}

TEST_F(ScheduleShutdownTest, ScheduleMovedBeyondFiveMinutesEndsTheCountdown) {
  Devices({});
  Calendar(0, kYear, kMonth);
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("event 204/5", 5));
  SetToday(0, Runs({0x8000 | 780}));  // off at 13:00 instead
  ASSERT_TRUE(DriveUntilLogged("event 206/-1", 5)) << testing::PrintToString(Log());
  EXPECT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kIdle; }, 2));
  EXPECT_FALSE(recorder_->Has("event 204/4"));
}

TEST_F(ScheduleShutdownTest, ControllerNotFedBySwitchedSegmentOnlySwitchesIt) {
  Devices({.sequenceSegment = 1, .controllerSegment = 2, .memberSegment = 1});
  Calendar(1, kYear, kMonth);
  StartSchedule(1);
  const std::string switched = "switch 1 on at " + std::to_string(NextMidnight());
  ASSERT_TRUE(DriveUntilLogged(switched, 400)) << testing::PrintToString(Log());
  EXPECT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kIdle; }, 2));
  DriveUntil([] { return false; }, 10);
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 205/5", "event 205/4", "event 205/3", "event 205/2",
                                                 "event 205/1"}));
  EXPECT_FALSE(recorder_->Has("message 1045"));
  EXPECT_FALSE(hx5m::IsShutdownStarted());
}

TEST_F(ScheduleShutdownTest, RefusedShutdownWaitsApplicationEndAndSystemDownThenResumes) {
  Devices({}, 3, 4);
  Calendar(0, kYear, kMonth);
  hx5m::MarkSegmentDecided(1);  // another UPS has taken the decision
  StartSchedule(0);
  ASSERT_TRUE(DriveUntilLogged("event 218/0", 400)) << testing::PrintToString(Log());
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 218/0") - recorder_->TimeOf("event 217/0")), 3 + 4 + 1, 1);
  EXPECT_FALSE(recorder_->Has("event 3/0"));
  EXPECT_FALSE(recorder_->Has("message 1045"));
  EXPECT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kIdle; }, 2));
  EXPECT_EQ(hx5m::GetSegmentWatch(0), 1);
}

TEST_F(ScheduleShutdownTest, MemberCountsOnAloneAfterOneTelegramAndShutsDownAtZero) {
  StartMember();
  SendCountdown(3);
  ASSERT_TRUE(DriveUntilLogged("message 2142", 400)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 204/3", "event 204/2", "event 204/1", "event 3/0",
                                                 "event 208/0"}));
  const std::time_t three = recorder_->TimeOf("event 204/3");
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 204/2") - three), 60, 1);
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 204/1") - three), 120, 1);
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 3/0") - three), 181, 1);
  EXPECT_FALSE(recorder_->Has("message 1045"));
  EXPECT_FALSE(recorder_->Has("switch 0 on at 0"));
}

TEST_F(ScheduleShutdownTest, MemberCountdownEndsWhenControllerSaysNone) {
  StartMember();
  SendCountdown(2);
  ASSERT_TRUE(DriveUntilLogged("event 204/2", 5));
  EXPECT_EQ(hx5m::GetSegmentFlagC(0), 1);
  SendCountdown(CHx5mSeqMemberShutDown::kNoneMinutes);
  ASSERT_TRUE(DriveUntilLogged("event 206/-1", 5)) << testing::PrintToString(Log());
  EXPECT_EQ(hx5m::GetSegmentFlagC(0), 0);
  EXPECT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kIdle; }, 2));
}

// A controller asleep for a minute of its countdown counts on by the
// clock from where it wakes; one that slept through the switch-off ends
// the countdown and switches nothing.
TEST_F(ScheduleShutdownTest, AControllerWakingInItsCountdownGoesOnByTheClock) {
  struct Case {
    const char* name;
    int asleep;
    std::vector<std::string> events;
    bool switched;
  };
  const Case cases[] = {
      {"a minute asleep", 70, {"event 204/5", "event 204/3", "event 204/2", "event 204/1", "event 3/0", "event 208/0"},
       true},
      {"asleep through the switch-off", 400, {"event 204/5", "event 206/0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Devices({});
    Calendar(0, kYear, kMonth);
    StartSchedule(0);
    ASSERT_TRUE(DriveUntilLogged("event 204/5", 5)) << testing::PrintToString(Log());
    SleepFor(c.asleep);
    if (c.switched) {
      ASSERT_TRUE(DriveUntilLogged("message 1045", 400)) << testing::PrintToString(Log());
      EXPECT_GE(recorder_->TimeOf("event 3/0"), Noon());
    } else {
      ASSERT_TRUE(DriveUntilLogged("event 206/0", 5)) << testing::PrintToString(Log());
      DriveUntil([] { return false; }, 70);
      EXPECT_EQ(sequence_->GetState(), Seq::kIdle);
    }
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(recorder_->Has("switch 0 on at " + std::to_string(NextMidnight())), c.switched);
  }
}

// A member asleep within its countdown takes the minutes slept off it and
// shuts down when it would have awake; one that slept past its end
// counts the countdown as ended.
TEST_F(ScheduleShutdownTest, AMemberWakingInItsCountdownTakesTheTimeAsleepOffIt) {
  StartMember();
  SendCountdown(3);
  ASSERT_TRUE(DriveUntilLogged("event 204/3", 5));
  SleepFor(70);
  ASSERT_TRUE(DriveUntilLogged("message 2142", 400)) << testing::PrintToString(Log());
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 204/3", "event 204/1", "event 3/0", "event 208/0"}));
  const std::time_t three = recorder_->TimeOf("event 204/3");
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 204/1") - three), 120, 1);
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 3/0") - three), 181, 1);

  TearDown();
  SetUp();
  StartMember();
  SendCountdown(3);
  ASSERT_TRUE(DriveUntilLogged("event 204/3", 5));
  SleepFor(400);
  ASSERT_TRUE(DriveUntilLogged("event 206/-1", 5)) << testing::PrintToString(Log());
  DriveUntil([] { return false; }, 130);
  EXPECT_EQ(Events(), (std::vector<std::string>{"event 204/3", "event 206/-1"}));
  EXPECT_EQ(sequence_->GetState(), Seq::kIdle);
  EXPECT_FALSE(recorder_->Has("message 2142"));
}

// A power-failure run whose own shutdown is refused holds the member's
// countdown of the same controller, through a sleep, until it has waited
// application-end and system-down time; then the countdown is taken up
// again.
TEST_F(ScheduleShutdownTest, ARefusedPowerFailureRunHoldsTheMembersCountdownUntilItHasWaited) {
  Devices({}, 3, 10);
  shutdowntest::FeedFromTheOtherUpss();
  StartMember();
  SendCountdown(3);
  ASSERT_TRUE(DriveUntilLogged("event 204/3", 5));
  auto powerFailure = StartPowerFailure();
  ASSERT_TRUE(DriveUntilLogged("event 217/0", 10)) << testing::PrintToString(Log());
  ASSERT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kHeld; }, 2));
  SleepFor(5, {sequence_.get(), powerFailure.get()});
  SendCountdown(2);
  DriveUntil([] { return false; }, 3);
  EXPECT_EQ(sequence_->GetState(), Seq::kHeld) << "a held countdown only answers";
  EXPECT_FALSE(recorder_->Has("event 204/2"));

  ASSERT_TRUE(DriveUntilLogged("event 218/0", 30)) << testing::PrintToString(Log());
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 218/0") - recorder_->TimeOf("event 217/0")), 13, 2)
      << "the time asleep is part of the wait";
  ASSERT_TRUE(DriveUntil([&] { return sequence_->GetState() == Seq::kIdle; }, 2)) << "released";
  SendCountdown(2);
  EXPECT_TRUE(DriveUntilLogged("event 204/2", 5)) << testing::PrintToString(Log());
  EXPECT_FALSE(recorder_->Has("event 3/0"));
  End(powerFailure);
}

// The other way round: the member's own run at its switch-off is refused
// and holds the power-failure run of the same controller, whose countdown
// stops; released, the run waits for its power to return and ends then
// without calling anything off.
TEST_F(ScheduleShutdownTest, ARefusedMemberRunHoldsThePowerFailureRunUntilItHasWaited) {
  Devices({}, 3, 10);
  shutdowntest::FeedFromTheOtherUpss();
  // Power-failure timing: 30 s wink, ten minutes' countdown.
  std::uint8_t* timing = devices_.GetDeviceTiming(0);
  hx5::fields::WriteU16(timing, CLoadObject::kWinkTimeField, 30);
  hx5::fields::WriteU16(timing, CLoadObject::kShutdownTimeField, 10);
  StartMember();
  auto powerFailure = StartPowerFailure();
  // The run has begun its wink before the clock moves.
  ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(powerFailure->GetThreadId()));
  SendCountdown(1);
  ASSERT_TRUE(DriveUntilLogged("event 0/10", 40)) << testing::PrintToString(Log());
  ASSERT_TRUE(DriveUntilLogged("event 217/0", 40)) << testing::PrintToString(Log());
  ASSERT_TRUE(DriveUntilLogged("event 218/0", 20)) << testing::PrintToString(Log());
  EXPECT_NEAR(static_cast<double>(recorder_->TimeOf("event 218/0") - recorder_->TimeOf("event 217/0")), 14, 2);
  DriveUntil([] { return false; }, 90);
  EXPECT_FALSE(recorder_->Has("event 0/9")) << "the held run counted on";
  EXPECT_FALSE(recorder_->Has("event 3/0"));
  EXPECT_EQ(powerFailure->GetPhase(), CHx5mSeqShutDown::kHandedOver);

  ASSERT_TRUE(powerFailure->PostMessageWithRetry(CHx5mSeqShutDown::kCauseEnded, 1, 0, 100));
  ASSERT_TRUE(DriveUntil([&] { return powerFailure->IsEnded(); }, 5));
  EXPECT_TRUE(hx5test::Eventually([&] { return recorder_->Has("event 657/0"); }));
  EXPECT_FALSE(recorder_->Has("event 2/0")) << "nothing was counting down to call off";
  End(powerFailure);
}

TEST_F(ScheduleShutdownTest, CountdownReachesTheMemberSequenceOfTheSendingController) {
  config_.SetManagerAddress(0, "198.51.100.10");
  config_.SetManagerAddress(1, "198.51.100.20");
  StartMember();  // controller index 0
  ASSERT_TRUE(hx5test::Eventually([&] { return sequence_->IsInRoutingMap(); }, std::chrono::seconds(5)));
  struct Case {
    const char* name;
    std::uint8_t id;
    std::uint16_t kind;
    const char* address;
    bool taken;
  };
  const Case cases[] = {
      {"its controller", 81, hx5::telegram::kNodeKindControllerService, "198.51.100.10", true},
      {"the second controller", 81, hx5::telegram::kNodeKindControllerService, "198.51.100.20", false},
      {"a sender the settings do not name counts as the first", 81, hx5::telegram::kNodeKindControllerService,
       "198.51.100.30", true},
      {"not from a controller", 81, hx5::telegram::kNodeKindMemberService, "198.51.100.10", false},
      {"another telegram", 29, hx5::telegram::kNodeKindControllerService, "198.51.100.10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seqtest::TestTelegram telegram(c.id, 2);
    telegram.SetSourceHeader(c.address, 3069, c.kind, c.address);
    hx5::ThreadId taker = 0;
    CHx5mSeqBase::ForEachRoutedThread([&](CHx5mSeqBase& thread) {
      if (!thread.WantsRequest(telegram)) return false;
      taker = thread.GetThreadId();
      return true;
    });
    EXPECT_EQ(taker == sequence_->GetThreadId(), c.taken);
  }
}

TEST_F(ScheduleShutdownTest, CalendarRollsOnlyWhenItStartsWithAnotherMonth) {
  struct Case {
    const char* name;
    int startYear, startMonth;
    bool rolled;
  };
  const Case cases[] = {
      {"starts with this month: no roll", kYear, kMonth, false},
      {"one month behind", kYear, kMonth - 1, true},
      {"months behind", kYear - 1, kMonth + 3, true},
      {"ahead", kYear, kMonth + 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Devices({});
    Calendar(0, c.startYear, c.startMonth, kOnAllDay);
    StartSchedule(0);
    // The first tick checks the calendar.
    EXPECT_EQ(DriveUntilLogged("message 2327", 5), c.rolled);
    std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
    const auto start = hx5m::schedule::CalendarStart(*segments_, 0);
    EXPECT_EQ(start.year, kYear);
    EXPECT_EQ(start.month, kMonth);
    if (c.rolled) {
      // The year table: April-December in 2027, January-March in 2028.
      const std::uint8_t* common = segments_->GetCommonData();
      EXPECT_EQ(hx5::fields::ReadU16(common, 4 + 2 * 3), kYear);
      EXPECT_EQ(hx5::fields::ReadU16(common, 4 + 2 * 2), kYear + 1);
    }
  }
}

TEST(ScheduleMinutes, TheClockChangesThemAtEachWholeMinuteBeforeTheSwitchOffAndAtTheEndOfItsMinute) {
  struct Case {
    std::time_t offset;
    int seconds;
  };
  const std::time_t now = 1'800'000'000;
  for (const Case& c : {Case{250, 10}, Case{300, 60}, Case{301, 1}, Case{60, 60}, Case{61, 1}, Case{1, 1},
                        Case{0, 60}, Case{-59, 1}, Case{-60, 0}}) {
    const std::time_t off = now + c.offset;
    EXPECT_EQ(hx5m::schedule::SecondsUntilMinutesChange(off, now), c.seconds) << c.offset;
    if (c.offset > 0) {
      EXPECT_EQ(hx5m::schedule::MinutesUntil(off, now + c.seconds - 1), hx5m::schedule::MinutesUntil(off, now));
      EXPECT_EQ(hx5m::schedule::MinutesUntil(off, now + c.seconds), hx5m::schedule::MinutesUntil(off, now) - 1);
    }
  }
  EXPECT_EQ(hx5m::schedule::SecondsUntilMinutesChange(0, now), 0) << "no switch-off";
}

TEST(ScheduleMinutes, TheNextMonthStartsAtLocalMidnightOfItsFirst) {
  hx5test::ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(hx5m::schedule::NextMonthStart(LocalTime(2027, 4, 30, 23, 59, 59)), LocalTime(2027, 5, 1, 0, 0));
  EXPECT_EQ(hx5m::schedule::NextMonthStart(LocalTime(2027, 12, 1, 0, 0)), LocalTime(2028, 1, 1, 0, 0));
  EXPECT_EQ(hx5m::schedule::NextMonthStart(LocalTime(2027, 3, 15, 12, 0)), LocalTime(2027, 4, 1, 0, 0))
      << "across the change to summer time";
}

TEST(ScheduleMinutes, RoundUpToWholeMinutes) {
  struct Case {
    std::time_t offset;
    int minutes;
  };
  const std::time_t now = 1'800'000'000;
  for (const Case& c : {Case{250, 5}, Case{300, 5}, Case{301, 6}, Case{1, 1}, Case{0, 0}, Case{-30, 0}}) {
    EXPECT_EQ(hx5m::schedule::MinutesUntil(now + c.offset, now), c.minutes) << c.offset;
  }
  EXPECT_EQ(hx5m::schedule::MinutesUntil(0, now), -1);
}

}  // namespace
