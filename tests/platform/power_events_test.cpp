/*
 * Runs the logind-backed power event source against a fake login manager on a private bus. The
 * fake emits the sleep signals and records the locks the source takes, while Recorder collects the
 * events and can hold a suspend handler back. Comparing the two sides shows that a lock is held
 * until the suspend handler returns and that a new one follows the resume. The effects of a signal
 * arrive on another thread, so they are awaited with Eventually instead of being read at once.
 */
#include "platform/power_events.h"

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/diag_log_limit.h"
#include "support/eventually.h"
#include "support/fake_login_manager.h"
#include "support/temp_root.h"

namespace hx5 {
// Has to stand in the enum's own namespace, where GoogleTest finds it by argument-dependent
// lookup; failures then show names instead of raw values.
void PrintTo(PowerEvent event, std::ostream* out) {
  *out << (event == PowerEvent::kSuspend ? "suspend" : "resume");
}
}  // namespace hx5

namespace {

using hx5::PowerEvent;
using hx5test::Eventually;

// Notes what the source reports; a suspend waits in the handler until the
// test opens the gate.
class Recorder {
 public:
  // The handler keeps a bare pointer to the recorder. Tests declare the recorder before the
  // source, so the source is destroyed first.
  hx5::PowerEvents::Handler Handler() {
    return [this](PowerEvent event) {
      std::unique_lock lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
      // The event is noted before the wait, and the wait releases the mutex, so Events() and
      // Open() still work while the handler is held here.
      if (event == PowerEvent::kSuspend) changed_.wait(lock, [&] { return open_; });
    };
  }
  std::vector<PowerEvent> Events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  void Open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PowerEvent> events_;
  // Open at first, so a test that never calls Close() does not block in the handler.
  bool open_ = true;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search moves on by one character, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PowerEventsTest : public testing::Test {
 protected:
  // Lets a log line that an earlier test used up be written again, as these tests count lines.
  PowerEventsTest() { hx5::ResetDiagLogLimits(); }

  hx5test::TempRoot temp_;
  // Built from temp_, so it must be declared after it.
  hx5test::PrivateBus bus_{temp_.base()};
};

TEST_F(PowerEventsTest, EachSuspendWaitsForTheHandlerAndEachResumeTakesANewLock) {
  ASSERT_TRUE(bus_.Started());
  hx5test::FakeLoginManager logind(bus_.address());
  ASSERT_TRUE(logind.Started());
  Recorder recorder;
  auto source = hx5::MakeLogindPowerEvents(bus_.address());
  ASSERT_TRUE(source->Start(recorder.Handler()));

  // Read without waiting: the first lock must be in place by the time Start returns.
  ASSERT_EQ(logind.LockCount(), 1u) << "no lock taken at the start";
  const auto lock = logind.LockAt(0);
  EXPECT_EQ(lock.what, "sleep");
  EXPECT_EQ(lock.mode, "delay");
  EXPECT_FALSE(lock.who.empty());
  EXPECT_FALSE(lock.why.empty());

  std::vector<PowerEvent> expected;
  for (std::size_t cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("sleep " + std::to_string(cycle + 1));
    ASSERT_TRUE(logind.Held(cycle));
    // The gate closes before the signal goes out; otherwise the handler could return, and the lock
    // be dropped, before the check that it is still held.
    recorder.Close();
    ASSERT_TRUE(logind.EmitPrepareForSleep(true));
    expected.push_back(PowerEvent::kSuspend);
    ASSERT_TRUE(Eventually([&] { return recorder.Events() == expected; }));
    EXPECT_TRUE(logind.Held(cycle)) << "the machine was let sleep while the handler still ran";
    recorder.Open();
    EXPECT_TRUE(Eventually([&] { return !logind.Held(cycle); })) << "the lock was kept through the sleep";
    // LockCount counts the locks ever taken, not those held now: in the first cycle it stays 1
    // through the sleep and becomes 2 after the resume.
    EXPECT_EQ(logind.LockCount(), cycle + 1) << "a lock was taken while going to sleep";

    ASSERT_TRUE(logind.EmitPrepareForSleep(false));
    expected.push_back(PowerEvent::kResume);
    EXPECT_TRUE(Eventually([&] { return recorder.Events() == expected; }));
    EXPECT_TRUE(Eventually([&] { return logind.LockCount() == cycle + 2 && logind.Held(cycle + 1); }))
        << "no new lock after the resume";
  }

  source->Stop();
  // Two cycles added locks 1 and 2 to the first one, so index 2 is the last lock taken.
  EXPECT_TRUE(Eventually([&] { return !logind.Held(2); })) << "the lock outlived the source";
}

TEST_F(PowerEventsTest, WithoutBusOrLogindStartFailsWithOneLogLine) {
  ASSERT_TRUE(bus_.Started());
  struct Case {
    const char* name;
    std::string address;  // empty: the system bus, which the tests' main points nowhere
  };
  // The third case has a working bus, but no fake login manager is created on it in this test.
  const Case cases[] = {
      {"no bus", "unix:path=" + temp_.base() + "no-bus"},
      {"no system bus", ""},
      {"bus without logind", bus_.address()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = temp_.DiagLogText();
    Recorder recorder;
    auto source = c.address.empty() ? hx5::MakeSystemPowerEvents() : hx5::MakeLogindPowerEvents(c.address);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(source->Start(recorder.Handler()));
    // A failed start has to return promptly instead of sitting out a long bus timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The log only grows, so cutting off its earlier length leaves the lines of this case alone.
    const std::string added = temp_.DiagLogText().substr(before.size());
    EXPECT_EQ(Count(added, "\n"), 1u) << added;
    EXPECT_EQ(Count(added, "Suspend and resume go unnoticed"), 1u) << added;
    source->Stop();
  }
}

TEST_F(PowerEventsTest, StopEndsAnIdleSourceAtOnceAndGivesTheLockBack) {
  ASSERT_TRUE(bus_.Started());
  hx5test::FakeLoginManager logind(bus_.address());
  ASSERT_TRUE(logind.Started());
  Recorder recorder;
  auto source = hx5::MakeLogindPowerEvents(bus_.address());
  ASSERT_TRUE(source->Start(recorder.Handler()));
  ASSERT_TRUE(logind.Held(0));

  const auto started = std::chrono::steady_clock::now();
  source->Stop();
  // The bound shows that Stop wakes a source that is waiting for signals, with none arriving to
  // help it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_TRUE(Eventually([&] { return !logind.Held(0); }));

  // A stopped source starts again.
  ASSERT_TRUE(source->Start(recorder.Handler()));
  // The second start takes a lock of its own, index 1, and does not reuse the one given back.
  EXPECT_TRUE(Eventually([&] { return logind.LockCount() == 2 && logind.Held(1); }));
}

TEST_F(PowerEventsTest, SleepSignalsFromOthersThanLogindAreIgnored) {
  ASSERT_TRUE(bus_.Started());
  hx5test::FakeLoginManager logind(bus_.address());
  ASSERT_TRUE(logind.Started());
  Recorder recorder;
  auto source = hx5::MakeLogindPowerEvents(bus_.address());
  ASSERT_TRUE(source->Start(recorder.Handler()));
  // The lock request carries the source's bus name, which the forged signal below needs to reach
  // it directly.
  const std::string sourceName = logind.LockAt(0).sender;
  ASSERT_FALSE(sourceName.empty());

  // Broadcast, and sent to the source alone.
  ASSERT_TRUE(hx5test::SendForeignPrepareForSleep(bus_.address(), true, ""));
  ASSERT_TRUE(hx5test::SendForeignPrepareForSleep(bus_.address(), true, sourceName));
  // The source takes its messages in order: logind's comes after both.
  ASSERT_TRUE(logind.EmitPrepareForSleep(false));
  // No delay is needed to prove that nothing happened: an accepted forgery would have put a
  // suspend ahead of this resume, and the comparison below would fail.
  ASSERT_TRUE(Eventually([&] { return !recorder.Events().empty(); }));
  EXPECT_EQ(recorder.Events(), std::vector<PowerEvent>{PowerEvent::kResume});
  EXPECT_TRUE(logind.Held(0)) << "a forged signal let the machine sleep";
  // Of the two forged signals only the directly addressed one is logged, so the count is 1.
  EXPECT_EQ(Count(temp_.DiagLogText(), "sent to this program alone"), 1u) << temp_.DiagLogText();
  source->Stop();
}

}  // namespace
