/*
 * Runs the service-control thread against real message queues and checks how it ends the service,
 * both on a stop request and when the control's end is posted to it with an exit code. The test's
 * own thread plays the application thread: it opens a queue and polls it for WM_QUIT. A config
 * record written before Start selects the operating mode. A small script registered as the
 * power-off command notes the time it runs, which shows whether a shutdown happened and how long
 * it was held back.
 */
#include "agent/service/service_control.h"

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "agent/state/thread_ids.h"
#include "common/file_names.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "platform/shutdown.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

using hx5m::KnownThread;

// Stands in for the power-off command: notes when it ran (ns since 1970).
constexpr char kRecorder[] = "#!/bin/sh\ndate +%s%N >> \"${0%/*}/ran.txt\"\n";

// Uses the same clock and unit as the script's date command, so the two values can be subtracted.
std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The service-control thread, with this test's thread as the application
// thread that it tells to quit at the end.
class ServiceControlTest : public testing::Test {
 protected:
  ServiceControlTest() {
    ResetSystemInfoCache();
    self_ = hx5::CurrentThreadId();
    // Opened before Start, so the queue exists by the time the service control can post to it.
    hx5::OpenMessageQueue(self_);
    const std::string recorder = temp_.base() + "record.sh";
    hx5test::WriteFileText(recorder, kRecorder);
    chmod(recorder.c_str(), 0755);
    hx5::RegistryStore().SetString(hx5::kProductKey, hx5::kPowerOffCommandValue, recorder);
  }
  ~ServiceControlTest() override {
    // Ends the service control before the queue it posts to is closed.
    serviceControl_.reset();
    hx5::CloseMessageQueue(self_);
    ResetSystemInfoCache();
  }

  void WriteMode(std::uint8_t mode) {
    // The record is all zeros apart from the mode byte.
    std::string record(CHx5mConfigData::kLength, '\0');
    record[CHx5mConfigData::kOperatingModeOffset] = static_cast<char>(mode);
    temp_.WriteHomeFile(hx5::files::kConfigRecord, record);
  }
  void Start() {
    serviceControl_ = std::make_unique<CHx5aServiceControl>(self_);
    ASSERT_TRUE(serviceControl_->CreateThread());
  }
  // The code of the WM_QUIT that reaches this thread within realMs.
  std::optional<int> WaitForQuit(int realMs) {
    hx5::ThreadMessage message;
    // Time is counted in nominal 5-ms sleeps, so a limit of 3000 means 601 looks at the queue and
    // may take somewhat longer.
    for (int waited = 0; waited <= realMs; waited += 5) {
      if (hx5::PeekMessage(message, 0) && message.message == hx5::WM_QUIT) {
        return static_cast<int>(message.wParam);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  bool WaitForControl() {
    // Gives up after 400 sleeps of 5 ms, about two seconds. The id is read once more afterwards,
    // so a control that registers during the last sleep still counts.
    for (int i = 0; i < 400 && hx5m::GetKnownThreadId(KnownThread::kControl) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return hx5m::GetKnownThreadId(KnownThread::kControl) != 0;
  }
  std::string Ran() const { return hx5test::ReadFileText(temp_.base() + "ran.txt"); }

  hx5test::TempRoot temp_;
  hx5::ThreadId self_ = 0;
  std::unique_ptr<CHx5aServiceControl> serviceControl_;
};

TEST_F(ServiceControlTest, AnUnknownModeStartsNoControlAndAStopEndsTheService) {
  WriteMode(7);
  Start();
  // The line comes once the mode was turned down: no control starts after it.
  ASSERT_TRUE(hx5test::Eventually(
      [&] { return temp_.DiagLogText().find("operating mode 7") != std::string::npos; }))
      << temp_.DiagLogText();
  EXPECT_EQ(hx5m::GetKnownThreadId(KnownThread::kControl), 0u);

  ASSERT_TRUE(CHx5aServiceControl::PostToServiceControl(CHx5aServiceControl::kStopRequest));
  EXPECT_EQ(WaitForQuit(3000), 0);
  EXPECT_EQ(Ran(), "");
}

TEST_F(ServiceControlTest, TheControlsEndEndsTheServiceAndOnlyNinetyNineShutsDown) {
  struct Case {
    int code;
    bool shutdown;
  };
  for (const Case c : {Case{0, false}, Case{99, true}}) {
    SCOPED_TRACE(c.code);
    WriteMode(CHx5mConfigData::kMember);
    // The script appends, so the file is emptied before each case.
    hx5test::WriteFileText(temp_.base() + "ran.txt", "");
    Start();
    ASSERT_TRUE(WaitForControl());

    // What the control does when it has finished.
    const std::int64_t ended = NowNs();
    ASSERT_TRUE(CHx5aThread::PostQuitTo(serviceControl_->GetThreadId(), c.code));
    EXPECT_EQ(WaitForQuit(5000), c.code);
    EXPECT_EQ(hx5m::GetKnownThreadId(KnownThread::kControl), 0u);
    EXPECT_EQ(hx5m::GetKnownThreadId(KnownThread::kServiceControl), 0u);

    const std::string ran = Ran();
    if (c.shutdown) {
      ASSERT_EQ(ran.find('\n'), ran.size() - 1) << "the power-off command ran not exactly once";
      const std::int64_t delay = std::stoll(ran) - ended;
      // The window runs from 1 s to just under 4 s, in nanoseconds.
      EXPECT_GE(delay, 1000LL * 1000000) << "shut down before the watchdog had a second to end";
      EXPECT_LT(delay, 4000LL * 1000000);
    } else {
      EXPECT_EQ(ran, "");
    }
    // Start builds the new object before its assignment destroys the old one, so without this
    // reset two service controls would exist at once.
    serviceControl_.reset();
  }
}

}  // namespace
