// The request channel on fake parts: a port that records what it sends,
// timers the test fires by hand, a progress view and message boxes that
// only remember, posted calls run when the test says, and pages that fill
// what the test gives them. Time is the test's own second counter.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/telegram_header.h"
#include "console/channel/request_channel.h"
#include "platform/diag_log_limit.h"
#include "platform/time_source.h"
#include "support/temp_root.h"

namespace channeltest {

using namespace hx5console::channel;
namespace tg = hx5::telegram;
using Bytes = std::vector<std::uint8_t>;

// The first octet sits in the top byte, 0xC6 for 198 down to 0x10 for 16, so this number and
// kServiceText have to change together.
inline constexpr std::uint32_t kService = 0xC6336410;  // 198.51.100.16
inline constexpr std::uint16_t kServicePort = 3069;
inline constexpr const char* kServiceText = "198.51.100.16";
inline constexpr const char* kLocalText = "198.51.100.20";

// Holds its own copy of the datagram with the test second it left in. id() and status() index the
// bytes unchecked, so the datagram must reach past both offsets.
struct SentDatagram {
  int second;
  Bytes bytes;
  int id() const { return bytes[tg::kIdOffset]; }
  int status() const { return bytes[tg::kResultOffset]; }
};

class FakePort : public IDatagramPort {
 public:
  explicit FakePort(const int& now) : now_(now) {}
  bool SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) override {
    // A wrong destination fails the test but does not stop it: the datagram is still recorded
    // below.
    EXPECT_EQ(address, kService);
    EXPECT_EQ(port, kServicePort);
    // A refused datagram is not recorded, so sent lists just what the port accepted.
    if (refuse) return false;
    sent.push_back({now_, Bytes(datagram.begin(), datagram.end())});
    return true;
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const auto& d : sent) ids.push_back(d.id());
    return ids;
  }
  std::vector<int> Seconds() const {
    std::vector<int> seconds;
    for (const auto& d : sent) seconds.push_back(d.second);
    return seconds;
  }

  bool refuse = false;
  std::vector<SentDatagram> sent;

 private:
  // Bound to the fixture's counter, so a send reads the current second rather than the one at
  // construction.
  const int& now_;
};

// Keeps the interval of each running timer by its id and fires nothing; a test calls the channel's
// OnTimer itself. Starting a running timer again replaces its interval, and killing an absent one
// changes nothing.
class FakeTimers : public ITimerHost {
 public:
  void StartTimer(int id, int intervalMs) override { running[id] = intervalMs; }
  void KillTimer(int id) override { running.erase(id); }
  std::map<int, int> running;
};

class FakeProgress : public IProgressView {
 public:
  bool IsRunning() const override { return running; }
  void Open(int steps, const std::string& openText) override {
    running = true;
    ++opened;
    // A negative count keeps the range of the view before it, while the position still returns to
    // 0.
    if (steps >= 0) range = steps;
    position = 0;
    text = openText;
    holdAtEnd = false;
    retryLine.clear();
  }
  void SetText(const std::string& newText) override { text = newText; }
  void SetRange(int total) override { range = total; }
  void SetPosition(int newPosition) override { position = newPosition; }
  // Moves up to the range, then starts again from 0, unless the end timer steps it or the bar is
  // held. With range 5, a step from 4 gives 5; the next gives 0 from the second timer but stays at
  // 5 from kProgressEndTimerId.
  void Step(int timerId) override {
    if (position < range) {
      ++position;
    } else if (timerId != kProgressEndTimerId && !holdAtEnd) {
      position = 0;
    }
  }
  void FillToEnd() override { position = range; }
  void SetHoldAtEnd(bool hold) override { holdAtEnd = hold; }
  void EnableCancel(bool enable) override { cancelEnabled = enable; }
  void SetRetryLine(const std::string& line) override { retryLine = line; }
  void StartCloseTimer(int intervalMs) override { closeTimerMs = intervalMs; }
  void KillCloseTimer() override { closeTimerMs.reset(); }
  // Leaves position, range and texts as they were, so a test can still read them after the view
  // has closed.
  void Close() override {
    running = false;
    closeTimerMs.reset();
    ++closed;
  }

  bool running = false;
  int opened = 0, closed = 0;
  int range = 10, position = 0;
  std::string text, retryLine;
  bool holdAtEnd = false, cancelEnabled = true;
  // Empty while no close timer runs; StartCloseTimer fills it, and KillCloseTimer and Close empty
  // it.
  std::optional<int> closeTimerMs;
};

class FakeMessages : public IMessageService {
 public:
  // Returns at once without waiting for an answer, so the channel's call runs on to its end.
  void ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    shown.push_back({text, caption, style});
  }
  void CloseProductDialogs() override { ++closedDialogs; }
  struct Shown {
    std::string text, caption;
    unsigned style;
  };
  std::vector<Shown> shown;
  int closedDialogs = 0;
};

// One RequestDone or FrameRequestDone call as the page or frame saw it, with the test second it
// came in.
struct Done {
  int second;
  int error;
  bool withReply;
  int id;  // of the reply's packet; -1 without one
};

// A request as a page or the frame fills it.
struct Fill {
  int id = 1;
  std::uint8_t status = tg::kRequest;
  int showProgress = 1;
  // Counts all attempts, the first included: 4 attempts of 5 seconds leave at 0, 5, 10 and 15, and
  // the time out comes at 20.
  int retries = 4;
  int timeoutSec = 5;
  // 0 leaves the range to the channel, a positive number is the bar's own range, and -1 keeps the
  // range it has.
  int progressTotal = 0;
  Bytes payload;
};

// Turns a Fill into a request. The stamp has to come first because it writes every header byte, so
// a status, id or length set before it would be lost. The payload is copied without a size check
// and must fit the packet.
inline void WriteFill(const CRequestChannel& channel, const Fill& fill, SendRequest& request) {
  channel.StampHeader(request.packet.data());
  request.packet[tg::kResultOffset] = fill.status;
  request.packet[tg::kIdOffset] = static_cast<std::uint8_t>(fill.id);
  tg::WriteU16(request.packet.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(fill.payload.size()));
  std::copy(fill.payload.begin(), fill.payload.end(), request.packet.begin() + tg::kPayloadOffset);
  request.length = static_cast<int>(tg::kHeaderSize + fill.payload.size());
  request.showProgress = fill.showProgress;
  request.retries = fill.retries;
  request.timeoutSec = fill.timeoutSec;
  request.progressTotal = fill.progressTotal;
  request.statusText = "test";
}

// A page that answers from its list of fills and notes what it was told. It holds a reference to
// the fixture's channel pointer, not the pointer's value, because the page is built before the
// channel and a test may put another channel in its place.
class FakePage : public IPage {
 public:
  FakePage(const int& now, CRequestChannel*& channel) : now_(now), channel_(channel) {}
  bool FillRequest(SendRequest& request) override {
    ++fillsAsked;
    // Noted before WriteFill overwrites the request, so it shows the state in which the channel
    // handed it over. A call that ends up filling nothing is noted too.
    defaultsSeen.push_back(request.showProgress == 0 && request.retries == 0 && request.timeoutSec == 0 &&
                           request.progressTotal == 0 && request.length == kDefaultLength &&
                           request.statusText == kDefaultStatusText);
    packetIdsSeen.push_back(request.packet[tg::kIdOffset]);
    // With no fill left the page declines its turn and the request stays untouched.
    if (fills.empty()) return false;
    WriteFill(*channel_, fills.front(), request);
    fills.pop_front();
    return true;
  }
  // A page that does not take the result returns before it records anything, so done holds taken
  // results only. A taken reply is marked handled; with a followUp set, finished goes back to 0
  // before the follow-up posts its next request.
  bool RequestDone(int error, ReplyRecord* reply) override {
    // Gives -1 both for a missing reply and for a packet too short to hold an id.
    const int id = reply != nullptr && reply->packet.size() > tg::kIdOffset ? reply->packet[tg::kIdOffset] : -1;
    if (!takes) return false;
    done.push_back({now_, error, reply != nullptr, id});
    if (reply != nullptr) reply->handled = 1;
    if (reply != nullptr && followUp) {
      reply->finished = 0;
      followUp();
    }
    return true;
  }
  void DisableAfterError() override { ++disabled; }

  std::deque<Fill> fills;
  bool takes = true;
  std::function<void()> followUp;
  std::vector<Done> done;
  std::vector<bool> defaultsSeen;
  std::vector<int> packetIdsSeen;
  int fillsAsked = 0, disabled = 0;

 private:
  const int& now_;
  CRequestChannel*& channel_;
};

// Fills requests straight from the channel's two code queues, taking one code off the front per
// call. Like the page, it reaches the channel through a reference to the fixture's pointer.
class FakeFrame : public IFrameRequests {
 public:
  FakeFrame(const int& now, CRequestChannel*& channel) : now_(now), channel_(channel) {}
  bool FillPriorityRequest(SendRequest& request) override {
    auto& codes = channel_->PriorityCodes();
    if (codes.empty()) return false;
    Fill ack;
    ack.id = codes.front();
    // Status 0 in place of kRequest marks the telegram as an answer, and the zeros below ask for
    // no progress view, no repeats and no wait.
    ack.status = 0;
    ack.showProgress = ack.retries = ack.timeoutSec = 0;
    codes.pop_front();
    WriteFill(*channel_, ack, request);
    return true;
  }
  bool FillOwnRequest(SendRequest& request) override {
    auto& codes = channel_->OwnCodes();
    if (codes.empty()) return false;
    // Works on a copy, so the settings a test puts in ownFill serve every later code and just the
    // id changes.
    Fill own = ownFill;
    own.id = codes.front();
    codes.pop_front();
    WriteFill(*channel_, own, request);
    return true;
  }
  // Records the call before it answers, so a result the frame refuses is in done as well, unlike
  // with FakePage.
  bool FrameRequestDone(int error, ReplyRecord* reply) override {
    const int id = reply != nullptr && reply->packet.size() > tg::kIdOffset ? reply->packet[tg::kIdOffset] : -1;
    done.push_back({now_, error, reply != nullptr, id});
    return takes;
  }
  bool ManagementSequenceRunning() const override { return managementSequence; }
  IPage* PageOnScreen() const override { return onScreen; }
  bool RepliesLeaveBarAlone() const override { return pollingPageOnScreen; }
  void HideMainWindow() override { ++hidden; }
  void ChangeNoticeMissing() override { ++changeNoticeMissing; }

  Fill ownFill;
  bool takes = true;
  bool managementSequence = false;
  bool pollingPageOnScreen = false;
  IPage* onScreen = nullptr;
  std::vector<Done> done;
  int hidden = 0, changeNoticeMissing = 0;

 private:
  const int& now_;
  CRequestChannel*& channel_;
};

// Calls the channel posts, run when the test says.
class PostedCalls {
 public:
  std::function<void(std::function<void()>)> Hook() {
    // The hook captures this object by address, so it must stay in place for as long as a channel
    // may post.
    return [this](std::function<void()> call) { calls_.push_back(std::move(call)); };
  }
  // Runs them, and those they post, in order.
  void RunAll() {
    while (!calls_.empty()) {
      // Taken off the queue before it runs, so a call that posts more or runs the queue itself
      // does not meet itself again.
      auto call = std::move(calls_.front());
      calls_.pop_front();
      call();
    }
  }

 private:
  std::deque<std::function<void()>> calls_;
};

// The service and this console as the fakes know them.
inline ChannelAddresses FakeAddresses() {
  ChannelAddresses addresses;
  addresses.serviceText = kServiceText;
  addresses.service = kService;
  addresses.servicePort = kServicePort;
  addresses.localText = kLocalText;
  addresses.localPort = 40000;
  return addresses;
}

// The parts a channel of the tests is given.
inline ChannelParts FakeParts(IDatagramPort& port, ITimerHost& timers, IProgressView& progress,
                              IMessageService& messages, IFrameRequests& frame, PostedCalls& posted) {
  ChannelParts parts;
  parts.port = &port;
  parts.timers = &timers;
  parts.progress = &progress;
  parts.messages = &messages;
  parts.frame = &frame;
  parts.post = posted.Hook();
  return parts;
}

// Joins one channel to its fakes and drives it by hand. Queue gives a page its turn, Tick plays
// the second timer, Receive plays the socket, and posted calls wait for RunPosted. Tick moves now_
// and leaves clock_ alone.
class ChannelTest : public testing::Test {
 protected:
  ChannelTest() {
    // The log limits and the time source are shared by the whole process, so lines an earlier test
    // logged must not use up this one's.
    hx5::ResetDiagLogLimits();
    hx5::SetTimeSource(&clock_);
    channel_ = std::make_unique<CRequestChannel>(FakeAddresses(),
                                                 FakeParts(port_, timers_, progress_, messages_, frame_, posted_));
    // The page and the frame see the channel from here on; until now the pointer they refer to was
    // null.
    raw_ = channel_.get();
    // A page that is not on screen loses its turn, so page_ has to be shown before anything is
    // queued for it.
    frame_.onScreen = &page_;
  }
  ~ChannelTest() override {
    // Runs while clock_ still exists; otherwise the shared time source would point at a destroyed
    // member.
    hx5::SetTimeSource(nullptr);
    hx5::ResetDiagLogLimits();
  }

  CRequestChannel& channel() { return *channel_; }

  void RunPosted() { posted_.RunAll(); }
  // Seconds of the frame's one-second timer.
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // Advanced before the timer runs, so what the channel sends in this tick carries the new
      // second.
      ++now_;
      channel().OnTimer(kSecondTimerId);
    }
  }
  void Queue(FakePage& page, Fill fill) {
    // Read before the fill is moved away. The fill must be in the page's list before its turn
    // runs, or the page would decline.
    const int id = fill.id;
    page.fills.push_back(std::move(fill));
    channel().PostQueuePage(id, &page);
    RunPosted();
  }

  // A telegram from the service (or from elsewhere).
  static Bytes Telegram(int id, std::uint8_t status, Bytes payload = {}) {
    Bytes bytes(tg::kHeaderSize, 0);
    bytes[tg::kMarkerOffset] = tg::kMarker;
    bytes[tg::kResultOffset] = status;
    bytes[tg::kIdOffset] = static_cast<std::uint8_t>(id);
    tg::WriteU16(bytes.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }
  void Receive(const Bytes& bytes, std::uint32_t from = kService, std::uint16_t fromPort = kServicePort,
               std::size_t fullLength = SIZE_MAX) {
    ReceivedDatagram datagram;
    // Cuts the bytes at the largest telegram while fullLength keeps the true size, so a datagram
    // that was too long can be told from one that just fits. SIZE_MAX stands for the size of the
    // bytes given.
    datagram.bytes = std::span<const std::uint8_t>(bytes.data(), std::min(bytes.size(), tg::kMaxDatagram));
    datagram.fullLength = fullLength == SIZE_MAX ? bytes.size() : fullLength;
    datagram.sourceAddress = from;
    datagram.sourcePort = fromPort;
    channel().OnDatagram(datagram);
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_{1000};
  int now_ = 0;
  CRequestChannel* raw_ = nullptr;
  FakePort port_{now_};
  FakeTimers timers_;
  FakeProgress progress_;
  FakeMessages messages_;
  FakeFrame frame_{now_, raw_};
  FakePage page_{now_, raw_};
  PostedCalls posted_;
  // Declared last and so destroyed first, while the fakes its parts point to are still alive.
  std::unique_ptr<CRequestChannel> channel_;
};

}  // namespace channeltest
