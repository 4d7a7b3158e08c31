// The UPS link thread in this process: a contact-signal UPS on a pty whose
// lines come from the serial layer's test hook, and a serial UPS (the
// simulator) whose link is dropped, with what the thread posts recorded.
#include "agent/ups/link_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/state/event_record.h"
#include "agent/state/service_state.h"
#include "agent/ups/event_sink.h"
#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

struct Post {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  int eventCode;  // for 2335, else -1
  std::chrono::steady_clock::time_point at;
};

// What the link posts to the control and the self-test thread.
class PostRecorder {
 public:
  bool Record(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
    const auto* event = object.Get<CHx5mEventRecord>();
    std::lock_guard hold(mutex_);
    posts_.push_back({message, wParam, lParam, event ? event->eventCode : -1, std::chrono::steady_clock::now()});
    changed_.notify_all();
    return true;
  }
  // Waits up to waitMs until count posts match.
  bool WaitFor(const std::function<bool(const Post&)>& match, std::size_t count, int waitMs) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return CountLocked(match) >= count; });
  }
  std::size_t Count(const std::function<bool(const Post&)>& match) {
    std::lock_guard hold(mutex_);
    return CountLocked(match);
  }
  // Seconds from the first matching post to each later one.
  std::vector<double> SecondsSinceFirst(const std::function<bool(const Post&)>& match) {
    std::lock_guard hold(mutex_);
    std::vector<double> seconds;
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const Post& post : posts_) {
      if (!match(post)) continue;
      if (!first) first = post.at;
      seconds.push_back(std::chrono::duration<double>(post.at - *first).count());
    }
    return seconds;
  }

 private:
  std::size_t CountLocked(const std::function<bool(const Post&)>& match) const {
    std::size_t count = 0;
    for (const Post& post : posts_) count += match(post) ? 1 : 0;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Post> posts_;
};

auto PowerFailure(std::uint32_t mask, std::int64_t lParam) {
  return [mask, lParam](const Post& post) {
    return post.message == hx5m::kPowerFailureAlarmMessage && post.wParam == mask && post.lParam == lParam;
  };
}
auto Event(int code) {
  return [code](const Post& post) { return post.message == CHx5mEventRecord::kMessage && post.eventCode == code; };
}
auto Message(std::uint32_t message) {
  return [message](const Post& post) { return post.message == message; };
}

constexpr int kUnmappedAlarmEvent = 0xFFFF;

class Hx5mProtocolTest : public testing::Test {
 protected:
  void StartLink() {
    hx5::ups::UpsLinkServices services;
    services.config = &config_;
    services.model = &model_;
    services.postToControl = [this](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                    hx5::AttachedObject object) {
      return posts_.Record(message, wParam, lParam, std::move(object));
    };
    services.postToSelfTest = services.postToControl;
    services.broadcast = [](std::uint32_t) {};
    link_ = std::make_unique<CHx5MProtocol>(0, std::move(services));
    ASSERT_TRUE(link_->CreateThread());
  }
  void TearDown() override { link_.reset(); }

  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  CHx5mModelData model_;
  PostRecorder posts_;
  std::unique_ptr<CHx5MProtocol> link_;
};

TEST_F(Hx5mProtocolTest, ContactSignalsBecomeAlarmsAndStatusFlags) {
  hx5test::PtyLine line;
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line.slavePath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM2");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 10);  // both lines active low
  config_.SetU8(CHx5mConfigData::kLowBatterySignalField, 1);
  hx5::SetModemStatusOverride(line.slavePath(), hx5::kModemCts | hx5::kModemDcd);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 1, 10000));
  EXPECT_EQ(link_->GetUpsModelClass(), 1);
  EXPECT_EQ(link_->GetLinkState(), hx5::ups::kLinkLinked);

  // Power failure and low battery together.
  hx5::SetModemStatusOverride(line.slavePath(), 0);
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask59, 1), 1, 5000));
  // Alarm 56 has no event of its own yet: the unmapped code.
  ASSERT_TRUE(posts_.WaitFor(Event(kUnmappedAlarmEvent), 1, 5000));
  const hx5::ups::UpsStatusFlags flags = link_->GetUpsStatusFlags();
  EXPECT_EQ(flags.flags[3], 2);
  EXPECT_EQ(flags.flags[4], 2);
  EXPECT_NE(flags.changeTimes[3], 0u);
  const hx5m::UpsUnitRecord record = link_->CopyUpsRecord();
  EXPECT_TRUE(record.IsAlarmActive(59));
  EXPECT_TRUE(record.IsAlarmActive(56));

  hx5::SetModemStatusOverride(line.slavePath(), hx5::kModemCts | hx5::kModemDcd);
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask59, 0), 1, 5000));
  EXPECT_EQ(posts_.Count(PowerFailure(hx5m::kPowerFailureMask59, 1)), 1u);
  EXPECT_EQ(link_->GetUpsStatusFlags().flags[3], 0);
  hx5::ClearModemStatusOverride(line.slavePath());
}

TEST_F(Hx5mProtocolTest, APauseHoldsThePollsUntilTheResume) {
  hx5test::PtyLine line;
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line.slavePath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM2");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 13);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 2, 10000));

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kPause));
  // The thread takes its messages in order: the relay's notice comes once a
  // poll under way has ended and the pause has been taken.
  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kRelayToControl));
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kRelayedNotice), 1, 10000));
  const std::size_t paused = posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // polls would have come by now
  EXPECT_EQ(posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy)), paused);

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kResume));
  EXPECT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), paused + 2, 5000));
}

// Contact lines are read at every poll, once a second, and each read goes
// to the control as a status copy.
TEST_F(Hx5mProtocolTest, ContactLinesAreReadAtAPollEverySecond) {
  hx5test::PtyLine line;
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line.slavePath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM2");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 13);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 7, 15000));
  const std::vector<double> copies = posts_.SecondsSinceFirst(Message(CHx5MProtocol::kTakeStatusCopy));
  EXPECT_GT(copies[6], 5.5) << "polls faster than once a second";
  EXPECT_LT(copies[6], 8.0) << "polls slower than once a second";
}

// A serial UPS: the poll runs every second, the read at most every 5 s; the
// control hears of each read (one status copy), not of the polls between.
TEST_F(Hx5mProtocolTest, ASerialUpsIsPolledEverySecondAndReadEveryFiveSeconds) {
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"});
  ASSERT_TRUE(ups.Started());
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups.linkPath()));
  ASSERT_EQ(ups.Control("alarm 57 on"), "ok");
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 1), 1, 30000));
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 4, 30000));
  const std::vector<double> copies = posts_.SecondsSinceFirst(Message(CHx5MProtocol::kTakeStatusCopy));
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The first copy follows the connect's read; each later one a read of its own.
    EXPECT_GT(copies[i] - copies[i - 1], 3.9) << "read sooner than 5 s after the last";
    EXPECT_LT(copies[i] - copies[i - 1], 7.5) << "a due read waited for more than a poll";
  }
  std::size_t alarmReads = 0;
  for (const std::string& frame : ups.LoggedFrames()) alarmReads += frame == "AB 01 35 1F" ? 1 : 0;
  EXPECT_GE(alarmReads, 4u);
  EXPECT_LE(alarmReads, 5u);
  EXPECT_EQ(posts_.Count(Message(CHx5MProtocol::kConnectStep)), 0u) << "a notice for a poll";

  // A drop-link request is taken up by the next poll, within a second.
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kDropLink));
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 0), 1, 10000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count(), 2.5);
}

TEST_F(Hx5mProtocolTest, ADroppedLinkClearsTheAlarmsAndConnectsAgain) {
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"});
  ASSERT_TRUE(ups.Started());
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups.linkPath()));
  ASSERT_EQ(ups.Control("alarm 57 on"), "ok");
  ASSERT_EQ(ups.Control("alarm 10 on"), "ok");
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 1), 1, 30000));
  // Alarm 10 rose with it: the unmapped occurrence event.
  ASSERT_TRUE(posts_.WaitFor(Event(kUnmappedAlarmEvent), 1, 5000));
  EXPECT_EQ(link_->GetUpsModelClass(), 8);
  EXPECT_TRUE(hx5m::IsUpsLinkUp());

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kDropLink));
  // The lost step: a recovery for alarm 10, a fall for 57; then the connect
  // finds both again.
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 0), 1, 10000));
  EXPECT_EQ(posts_.Count(Event(kUnmappedAlarmEvent)), 2u);
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 1), 2, 30000));
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventCommFailure)), 0u);
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventPortFailure)), 0u);
}

TEST_F(Hx5mProtocolTest, AUpsThatNeverAnswersIsReportedOnce) {
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"});
  ASSERT_TRUE(ups.Started());
  ASSERT_EQ(ups.Control("silent all on"), "ok");
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups.linkPath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  StartLink();
  // Each connect searches seven rates: two of them fit in this wait.
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kConnectStep), 2, 60000));
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventCommFailure)), 1u);
  EXPECT_EQ(posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy)), 0u);
  EXPECT_FALSE(hx5m::IsUpsLinkUp());
  EXPECT_EQ(link_->GetLinkState(), hx5::ups::kLinkUndetermined);
  EXPECT_EQ(link_->GetUpsStatusFlags().flags[0], 0xFF);
}

}  // namespace
