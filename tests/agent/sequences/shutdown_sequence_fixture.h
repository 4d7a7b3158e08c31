// The shutdown sequences' tests share this: a fake clock, a recorder in
// place of the control and the UPS link, the timing record in a device
// table of the test's own, and a drive of the clock while a thread sleeps.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/sequences/seq_shutdown.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/hx5a_thread.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/moving_clock.h"
#include "support/temp_root.h"

namespace shutdowntest {

using Seq = CHx5mSeqShutDown;

// Stands in for the control and the UPS link: records what reaches them.
class Recorder : public CHx5aThread {
 public:
  std::vector<std::string> Log() {
    std::lock_guard guard(mutex_);
    return log_;
  }
  // When the sequence stamped the event (its clock's seconds); 0 when none came.
  std::uint32_t TimeOf(const std::string& entry) {
    std::lock_guard guard(mutex_);
    for (const auto& [e, time] : times_) {
      if (e == entry) return time;
    }
    return 0;
  }
  // The block the last UPS stop request (1039-1041) carried.
  std::vector<std::uint8_t> StopBlock() {
    std::lock_guard guard(mutex_);
    return stopBlock_;
  }
  bool Has(const std::string& entry) {
    for (const auto& e : Log()) {
      if (e == entry) return true;
    }
    return false;
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    std::string entry;
    std::uint32_t time = 0;
    if (message.message == CHx5mEventRecord::kMessage) {
      const auto event = message.object.Take<CHx5mEventRecord>();
      entry = "event " + std::to_string(event->eventCode) + "/" + std::to_string(event->value) +
              (event->extra != 0 ? " wink" : "");
      time = event->time;
    } else {
      entry = "message " + std::to_string(message.message);
      if (message.message == Seq::kControlEndMonitoring) entry += " " + std::to_string(message.wParam);
      if (const auto block = message.object.Take<std::vector<std::uint8_t>>()) {
        std::lock_guard guard(mutex_);
        stopBlock_ = *block;
      }
    }
    std::lock_guard guard(mutex_);
    log_.push_back(entry);
    times_.emplace_back(entry, time);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::uint8_t> stopBlock_;
  std::vector<std::pair<std::string, std::uint32_t>> times_;
};

struct Timing {
  std::uint16_t wink = 0, countdown = 0, appEnd = 0, down = 0;
  const char* command = nullptr;
};

class ShutdownSequenceFixture : public testing::Test {
 protected:
  void SetUp() override {
    hx5::SetTimeSource(&clock_);
    recorder_ = std::make_unique<Recorder>();
    ASSERT_TRUE(recorder_->CreateThread());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, recorder_->GetThreadId());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, recorder_->GetThreadId());
    hx5m::InitSegmentState();
    hx5m::SetOwnNodeKind(hx5::telegram::kNodeKindControllerService);
    hx5m::SetLoadObject(&devices_);
    commands_.clear();
  }
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      EXPECT_TRUE(DriveUntil([&] { return !hx5::HasMessageQueue(sequence_->GetThreadId()); }));
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5m::SetLoadObject(nullptr);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    recorder_->PostQuit(0);
    recorder_->WaitForEnd();
    recorder_.reset();
    hx5m::InitSegmentState();
    hx5::SetTimeSource(nullptr);
  }

  // The timing record of index in the device table, and the services the
  // sequences get: commands recorded, no pause before the PC goes down.
  CHx5mShutdownServices UseTiming(const Timing& t, int index) {
    devicetable::Image image;
    image.SetTiming(index, {.index = static_cast<std::uint16_t>(index), .wink = t.wink, .shutdown = t.countdown,
                            .appTerm = t.appEnd, .delay = t.down,
                            .commandFlag = static_cast<std::uint8_t>(t.command ? 1 : 0),
                            .command = t.command ? t.command : ""});
    std::copy(image.bytes().begin(), image.bytes().end(), devices_.Data());
    CHx5mShutdownServices services;
    services.runCommand = [this](const std::string& command) { commands_.push_back(command); };
    services.pcDownPauseMs = 0;
    return services;
  }

  // Moves the clock on in 50-ms steps while a thread waits on it, until
  // done (maxSeconds of the clock at most).
  template <class Pred>
  bool DriveUntil(Pred done, int maxSeconds = 400) {
    for (int i = 0; i < maxSeconds * 20; ++i) {
      if (done()) return true;
      if (clock_.Sleepers() == 0) {
        clock_.WaitForSleepers(1, 5);
        continue;
      }
      hx5test::StepAndSettle(clock_, 50);
    }
    return done();
  }
  bool DriveUntilLogged(const std::string& entry, int maxSeconds = 400) {
    return DriveUntil([&] { return recorder_->Has(entry); }, maxSeconds);
  }
  bool Ended() { return sequence_->IsEnded(); }

  // The recorded events (and the end of monitoring and link requests).
  std::vector<std::string> Log() { return recorder_->Log(); }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_;
  std::unique_ptr<Recorder> recorder_;
  CLoadObject devices_;
  std::unique_ptr<CHx5mSeqShutDown> sequence_;
  std::vector<std::string> commands_;
};

}  // namespace shutdowntest
