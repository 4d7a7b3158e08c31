// The stop of the control: 2133 (stop) or 2143 (stop with shutdown) ends
// the monitoring (the measurement log and every thread hear of it), and
// twice the stagger delay + 1000 ms later the control asks its owner to
// quit with 0 or 99, once per process.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/state/thread_ids.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;

// The control with only its running step: the stop is tried without a
// start-up on disk.
class RunningControl : public CHx5mRorIzaduvaControl {
 public:
  using CHx5mRorIzaduvaControl::CHx5mRorIzaduvaControl;

 protected:
  void AddRoleSteps() override { AddStep(msg::kStepRunning); }
};

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::_Exit(1);
}

// The messages that reached this thread within realMs of real time, up to
// and with the quit request.
std::vector<std::uint32_t> Collect(int realMs, std::optional<int>* quitCode) {
  std::vector<std::uint32_t> got;
  hx5::ThreadMessage message;
  for (int waited = 0; waited <= realMs; waited += 2) {
    while (hx5::PeekMessage(message, 0)) {
      got.push_back(message.message);
      if (message.message == CHx5aThread::kQuitRequest) {
        *quitCode = static_cast<int>(message.wParam);
        return got;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got;
}

bool Has(const std::vector<std::uint32_t>& messages, std::uint32_t message) {
  for (std::uint32_t m : messages) {
    if (m == message) return true;
  }
  return false;
}

// The stop of one process: the end is once per process and turns posting
// quiet, so each case runs in a child process of its own. The control's
// owner, and its measurement log, is the test's thread; its stagger delay
// is 30, so the stop takes 1000 ms of the end of monitoring, then
// 2 x 30 + 1000 ms of the fake clock.
[[noreturn]] void RunStop(std::initializer_list<std::uint32_t> stopMessages, int expectedCode) {
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  const hx5::ThreadId self = hx5::CurrentThreadId();
  hx5::OpenMessageQueue(self);
  hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, self);
  CHx5mControlServices services;
  services.withIpcWindow = false;
  services.staggerDelay = 30;
  auto* control = new RunningControl(self, services);  // left to the end of the process
  if (control->StopDelayMs() != 1060 || !control->CreateThread()) Fail("no control");

  std::optional<int> code;
  std::uint32_t elapsed = 0;
  for (std::uint32_t message : stopMessages) {
    if (!control->PostMessageWithRetry(message, 0, 0, 100)) Fail("stop not posted");
    if (elapsed == 0) {
      // The end of monitoring's pause, then the stop timer.
      if (!clock.WaitForSleepers(1)) Fail("no pause at the end of monitoring");
      clock.Advance(1000);
      const std::vector<std::uint32_t> told = Collect(200, &code);
      if (!Has(told, msg::kLogMeasureStop)) Fail("the measurement log was not told");
      if (!clock.WaitForSleepers(1)) Fail("no stop timer");
      if (!Has(told, msg::kEndMonitoring) && !Has(Collect(200, &code), msg::kEndMonitoring)) {
        Fail("the end of monitoring was not broadcast");
      }
      clock.Advance(elapsed = 500);
    } else {
      // Later requests come half-way through the delay and start nothing again.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  clock.Advance(1060 - elapsed - 1);
  Collect(100, &code);
  if (code) Fail("the control ended before its delay");
  clock.Advance(1);
  Collect(3000, &code);
  if (!code) Fail("no quit request to the owner");
  if (*code != expectedCode) Fail("wrong exit code");
  if (!CHx5aThread::IsQuiet()) Fail("posting is not quiet");

  // Once per process: a second tick does nothing.
  std::optional<int> again;
  CHx5aThread::PostThreadMessageWithRetry(control->GetThreadId(), msg::kEnd, 0, 0, 0);
  Collect(200, &again);
  if (again) Fail("the control ended twice");
  std::_Exit(0);
}

TEST(ControlStopTest, StopsAfterTheEndOfMonitoringAndTwiceTheStaggerDelayAndOneSecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::initializer_list<std::uint32_t> messages;
    int code;
  };
  const Case cases[] = {
      {"stop", {msg::kStop}, 0},
      {"stop with shutdown", {msg::kStopWithShutdown}, 99},
      {"repeated stop", {msg::kStop, msg::kStop}, 0},
      {"shutdown asked during a stop", {msg::kStop, msg::kStopWithShutdown}, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(RunStop(c.messages, c.code), testing::ExitedWithCode(0), "") << c.what;
  }
}

}  // namespace
