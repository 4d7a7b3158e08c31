// The IPC window with logind's power events, from a stand-in logind on a
// bus of the test's own to the owner thread's suspend step and resume
// message.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/hx5a_thread.h"
#include "common/ipc/ipc_wnd.h"
#include "common/system_info.h"
#include "platform/power_events.h"
#include "platform/sync.h"
#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/fake_login_manager.h"
#include "support/temp_root.h"

namespace {

using hx5test::Eventually;

class PowerOwner : public CHx5aThread {
 public:
  explicit PowerOwner(std::string busAddress) : busAddress_(std::move(busAddress)) {}
  // The thread uses the members below, so it must have ended before they are destroyed.
  ~PowerOwner() override {
    PostQuit(0);
    WaitForEnd();
  }

  std::vector<std::uint32_t> Messages() {
    std::lock_guard guard(mutex_);
    return messages_;
  }

  hx5::Event started;
  hx5::Event suspended;
  std::atomic<int> suspends{0};

  // The count rises before the event is set, which lets a test that wakes on the event read the
  // new value.
  void OnSuspend() override {
    ++suspends;
    suspended.Set();
  }

 protected:
  // The window is created on the thread that owns it. The event comes last: after it, a test may
  // rely on the power events being connected.
  bool InitInstance() override {
    IpcWndSettings settings;
    settings.windowName = "HalvoNEX UPS Controller";
    settings.acceptance = IpcAcceptance::Service();
    window_ = std::make_unique<CIpcWnd>(*this, settings);
    window_->UsePowerEvents(hx5::MakeLogindPowerEvents(busAddress_));
    started.Set();
    return true;
  }
  // The window goes on its own thread too, before the base class ends it.
  int ExitInstance() override {
    window_.reset();
    return CHx5aThread::ExitInstance();
  }
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    std::lock_guard guard(mutex_);
    messages_.push_back(message.message);
  }

 private:
  std::string busAddress_;
  std::unique_ptr<CIpcWnd> window_;
  std::mutex mutex_;
  std::vector<std::uint32_t> messages_;
};

TEST(IpcWndPowerTest, LogindsSleepPausesTheOwnerBeforeTheMachineSleepsAndItsWakeResumesIt) {
  ResetSystemInfoCache();
  hx5test::TempRoot temp;
  hx5test::PrivateBus bus(temp.base());
  ASSERT_TRUE(bus.Started());
  hx5test::FakeLoginManager logind(bus.address());
  ASSERT_TRUE(logind.Started());
  hx5::FakeTimeSource clock;
  // Restores the real clock even when a failed ASSERT leaves the test early. Declared after the
  // clock, it is destroyed first, and no pointer to a dead clock stays behind.
  struct ClockInUse {
    explicit ClockInUse(hx5::TimeSource* c) { hx5::SetTimeSource(c); }
    ~ClockInUse() { hx5::SetTimeSource(nullptr); }
  } clockInUse(&clock);
  {
    PowerOwner owner(bus.address());
    ASSERT_TRUE(owner.CreateThread());
    ASSERT_TRUE(owner.started.Wait(5000));
    // The lock must be held before sleep is announced, or there would be nothing to delay the
    // machine with.
    ASSERT_TRUE(Eventually([&] { return logind.LockCount() == 1 && logind.Held(0); }));

    ASSERT_TRUE(logind.EmitPrepareForSleep(true));
    ASSERT_TRUE(owner.suspended.Wait(5000));
    // The window holds the suspend for its pause; the machine must not
    // sleep before that has passed.
    const std::uint32_t pause = 2 * CHx5aThread::GetStaggerDelay() + 3000;
    // Each look that finds the lock still held moves the clock on by 50 ms. With a stagger delay
    // of 0, the pause of 3000 ms takes at least sixty such steps, and the elapsed time at release
    // shows whether it was kept.
    EXPECT_TRUE(Eventually([&] {
      if (!logind.Held(0)) return true;
      clock.Advance(50);
      return false;
    })) << "the lock was kept through the sleep";
    EXPECT_GE(clock.Elapsed(), pause) << "the machine was let sleep during the window's pause";
    EXPECT_EQ(owner.suspends, 1);

    ASSERT_TRUE(logind.EmitPrepareForSleep(false));
    EXPECT_TRUE(Eventually([&] {
      return owner.Messages() == std::vector<std::uint32_t>{CIpcWnd::kResumeMessage};
    }));
    // The first lock was given up for the sleep; a second one, index 1, must be taken after waking
    // to cover the next.
    EXPECT_TRUE(Eventually([&] { return logind.LockCount() == 2 && logind.Held(1); }))
        << "no lock for the next sleep";
  }
  // The block above has ended the owner and its window, which must release the second lock as
  // well.
  EXPECT_TRUE(Eventually([&] { return !logind.Held(1); })) << "the lock outlived the window";
  ResetSystemInfoCache();
}

}  // namespace
