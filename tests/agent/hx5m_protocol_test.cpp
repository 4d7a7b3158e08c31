// The UPS link thread in this process: a contact-signal UPS on a pty whose
// lines come from the serial layer's test hook, and a serial UPS (the
// simulator) whose link is dropped, with what the thread posts recorded.
#include "agent/hx5m_protocol.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/hx5m_event_record.h"
#include "agent/hx5m_service_state.h"
#include "agent/ups_event_sink.h"
#include "common/config_data.h"
#include "common/model_data.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

// The attached event object is not kept, only its code, so a post can be compared after the object
// is gone.
struct Post {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  int eventCode;  // for 2335, else -1
};

// What the link posts to the control and the self-test thread.
class PostRecorder {
 public:
  // Runs on the link's thread while the test waits on its own, hence the mutex. The object ends
  // with this call, and returning true tells the link that the post was delivered.
  bool Record(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
    const auto* event = object.Get<CHx5mEventRecord>();
    std::lock_guard hold(mutex_);
    posts_.push_back({message, wParam, lParam, event ? event->eventCode : -1});
    changed_.notify_all();
    return true;
  }
  // Waits up to waitMs until count posts match.
  bool WaitFor(const std::function<bool(const Post&)>& match, std::size_t count, int waitMs) {
    // Counts every post since the link started, not just new ones. A post that came before the
    // call satisfies it at once, and waiting for a second occurrence needs a count of 2.
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return CountLocked(match) >= count; });
  }
  std::size_t Count(const std::function<bool(const Post&)>& match) {
    std::lock_guard hold(mutex_);
    return CountLocked(match);
  }

 private:
  // The caller must hold mutex_. The match function runs under it too, so it must not call back
  // into the recorder.
  std::size_t CountLocked(const std::function<bool(const Post&)>& match) const {
    std::size_t count = 0;
    for (const Post& post : posts_) count += match(post) ? 1 : 0;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Post> posts_;
};

// An lParam of 1 stands for the failure's start and 0 for its end; the mask tells which alarm it
// belongs to.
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

// As an int this is 65535, so it cannot be confused with the -1 of a post that carries no event.
constexpr int kUnmappedAlarmEvent = 0xFFFF;

class Hx5mProtocolTest : public testing::Test {
 protected:
  // The configuration must be filled in before this call, as the link starts working on its own
  // thread at once. Posts to the control and to the self-test thread land in the same recorder, so
  // a count does not tell which of the two was addressed.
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
  // The link holds pointers to config_ and model_ and posts into posts_, so it has to go before
  // them.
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
  // Both lines are active low, so raising CTS and DCD means no alarm. This is set before the link
  // starts, so that the first poll finds a healthy UPS and the later change is a real edge.
  hx5::SetModemStatusOverride(line.slavePath(), hx5::kModemCts | hx5::kModemDcd);
  StartLink();
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 1, 10000));
  EXPECT_EQ(link_->GetUpsModelClass(), 1);
  EXPECT_EQ(link_->GetLinkState(), hx5::ups::kLinkLinked);

  // Power failure and low battery together.
  hx5::SetModemStatusOverride(line.slavePath(), 0);
  // Waiting for both posts before reading the flags and the record gives the link time to handle
  // the two signals.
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
  // The lines stayed low until the test raised them, yet there is one post: the link reports the
  // change and not each poll that finds the alarm still active.
  EXPECT_EQ(posts_.Count(PowerFailure(hx5m::kPowerFailureMask59, 1)), 1u);
  EXPECT_EQ(link_->GetUpsStatusFlags().flags[3], 0);
  // The override belongs to the path, and the system can give the same pty path to a later test,
  // so it must not stay behind.
  hx5::ClearModemStatusOverride(line.slavePath());
}

TEST_F(Hx5mProtocolTest, APauseHoldsThePollsUntilTheResume) {
  hx5test::PtyLine line;
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line.slavePath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM2");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 13);
  StartLink();
  // Two status copies show that polling repeats, so the silence checked below comes from the pause
  // and not from a link that polls only once.
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), 2, 10000));

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kPause));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a poll under way ends
  // The count is taken only after the wait, because a poll already running when the pause arrives
  // may still post its copy.
  const std::size_t paused = posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy)), paused);

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kResume));
  // The recorder's count goes on from before the pause: with 3 copies so far, this waits for 5 in
  // total, which takes two new polls.
  EXPECT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kTakeStatusCopy), paused + 2, 5000));
}

TEST_F(Hx5mProtocolTest, ADroppedLinkClearsTheAlarmsAndConnectsAgain) {
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"});
  ASSERT_TRUE(ups.Started());
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups.linkPath()));
  // The alarms are set before the link starts, so its first connect has to find them already
  // active.
  ASSERT_EQ(ups.Control("alarm 57 on"), "ok");
  ASSERT_EQ(ups.Control("alarm 10 on"), "ok");
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  StartLink();
  // The long wait leaves room for the connect, which may have to search through several baud rates
  // before the simulator answers.
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 1), 1, 30000));
  // Alarm 10 rose with it: the unmapped occurrence event.
  ASSERT_TRUE(posts_.WaitFor(Event(kUnmappedAlarmEvent), 1, 5000));
  EXPECT_EQ(link_->GetUpsModelClass(), 8);
  EXPECT_TRUE(hx5m::IsUpsLinkUp());

  ASSERT_TRUE(hx5::PostThreadMessage(link_->GetThreadId(), CHx5MProtocol::kDropLink));
  // The lost step: a recovery for alarm 10, a fall for 57; then the connect
  // finds both again.
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 0), 1, 10000));
  // Two means one occurrence and one recovery of alarm 10. The count is read right after the fall
  // of 57, so it relies on the recovery being posted before that fall and on the new connect not
  // having raised the alarm again yet.
  EXPECT_EQ(posts_.Count(Event(kUnmappedAlarmEvent)), 2u);
  // The first rise of 57 is still in the recorder, so the one after the new connect is number 2.
  ASSERT_TRUE(posts_.WaitFor(PowerFailure(hx5m::kPowerFailureMask57, 1), 2, 30000));
  // A link that is dropped on request and comes back is reported neither as a communication
  // failure nor as a port failure.
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventCommFailure)), 0u);
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventPortFailure)), 0u);
}

TEST_F(Hx5mProtocolTest, AUpsThatNeverAnswersIsReportedOnce) {
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"});
  ASSERT_TRUE(ups.Started());
  // The simulator keeps running and its port can be opened; it just gives no answer. This
  // separates a silent UPS from a missing port.
  ASSERT_EQ(ups.Control("silent all on"), "ok");
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups.linkPath()));
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  StartLink();
  // Each connect searches seven rates: two of them fit in this wait.
  ASSERT_TRUE(posts_.WaitFor(Message(CHx5MProtocol::kConnectStep), 2, 60000));
  // Checked after the second connect step, so a link that reported each failed attempt again would
  // be caught.
  EXPECT_EQ(posts_.Count(Event(hx5m::kEventCommFailure)), 1u);
  // Without an answer there is no status to hand on, so no copy may be posted even though the
  // link's thread keeps trying.
  EXPECT_EQ(posts_.Count(Message(CHx5MProtocol::kTakeStatusCopy)), 0u);
  EXPECT_FALSE(hx5m::IsUpsLinkUp());
  EXPECT_EQ(link_->GetLinkState(), hx5::ups::kLinkUndetermined);
  EXPECT_EQ(link_->GetUpsStatusFlags().flags[0], 0xFF);
}

}  // namespace
