#include "agent/control_stub.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "platform/time_source.h"

namespace {

// The next message to this thread within realMs of real time.
std::optional<hx5::ThreadMessage> NextMessage(int realMs) {
  hx5::ThreadMessage message;
  for (int waited = 0; waited <= realMs; waited += 2) {
    if (hx5::PeekMessage(message, 0)) return message;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::_Exit(1);
}

// The stop of one process: the end of monitoring is once per process and
// turns posting quiet, so each case runs in a child process of its own.
// The stub's owner is the test's thread; its stagger delay is 30, so the
// stop takes 2 x 30 + 1000 ms of the fake clock.
[[noreturn]] void RunStop(std::initializer_list<std::uint32_t> stopMessages, int expectedCode) {
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  const hx5::ThreadId self = hx5::CurrentThreadId();
  hx5::OpenMessageQueue(self);
  auto* stub = new CHx5mControlStub(self, 30);  // left to the end of the process
  if (stub->StopDelayMs() != 1060 || !stub->CreateThread()) Fail("no stub");

  // Later requests come half-way through the delay and must not start it again.
  std::uint32_t elapsed = 0;
  for (std::uint32_t message : stopMessages) {
    if (elapsed == 0) {
      if (!stub->PostMessageWithRetry(message, 0, 0, 100)) Fail("stop not posted");
      if (!clock.WaitForSleepers(1)) Fail("no stop timer");
      clock.Advance(elapsed = 500);
    } else {
      if (!stub->PostMessageWithRetry(message, 0, 0, 100)) Fail("stop not posted");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  clock.Advance(1060 - elapsed - 1);
  if (NextMessage(100)) Fail("the control ended before its delay");
  clock.Advance(1);
  const auto quit = NextMessage(3000);
  if (!quit || quit->message != CHx5aThread::kQuitRequest) Fail("no quit request to the owner");
  if (static_cast<int>(quit->wParam) != expectedCode) Fail("wrong exit code");
  if (!CHx5aThread::IsQuiet()) Fail("posting is not quiet");

  // Once per process: a second tick does nothing.
  CHx5aThread::PostThreadMessageWithRetry(stub->GetThreadId(), CHx5mControlStub::kStopTimerMessage,
                                          0, 0, 0);
  if (NextMessage(200)) Fail("the control ended twice");
  std::_Exit(0);
}

TEST(ControlStubTest, StopsAfterTwiceTheStaggerDelayAndOneSecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::initializer_list<std::uint32_t> messages;
    int code;
  };
  const Case cases[] = {
      {"stop", {CHx5mControlStub::kStopMessage}, 0},
      {"stop with shutdown", {CHx5mControlStub::kStopWithShutdownMessage}, 99},
      {"repeated stop", {CHx5mControlStub::kStopMessage, CHx5mControlStub::kStopMessage}, 0},
      {"shutdown asked during a stop",
       {CHx5mControlStub::kStopMessage, CHx5mControlStub::kStopWithShutdownMessage}, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(RunStop(c.messages, c.code), testing::ExitedWithCode(0), "") << c.what;
  }
}

}  // namespace
