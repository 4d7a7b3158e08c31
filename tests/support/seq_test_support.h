// Pieces the sequence tests share: a counted telegram, a fake socket thread
// that records what it is asked to send, and a sequence that records its
// messages and hooks.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>
#include <vector>

#include "agent/sequences/seq_base.h"
#include "agent/telegrams/telegram.h"
#include "agent/telegrams/telegram_sender.h"
#include "common/hx5a_thread.h"
#include "support/eventually.h"

namespace seqtest {

using namespace std::chrono_literals;

using hx5test::Eventually;

// A telegram of a test id; counts its live instances (copies made for the
// socket thread are generic telegrams and are not counted).
class TestTelegram : public CHx5mTelegram {
 public:
  static inline std::atomic<int> live{0};

  explicit TestTelegram(std::uint8_t id, int payloadSize = 16) : CHx5mTelegram(id), payloadSize_(payloadSize) {
    ++live;
  }
  ~TestTelegram() override { --live; }

  int GetPayloadSize() const override { return payloadSize_; }
  int GetForwardMessage() const override { return forwardMessage; }
  std::int64_t GetForwardParam() const override { return forwardParam; }
  bool IsNoReply() const override { return noReply; }
  bool Execute(CHx5mSeqBase& thread) override {
    if (executedOn) *executedOn = thread.GetThreadId();
    return executeResult;
  }
  bool Dispatch(CHx5mSeqBase& thread) override {
    if (dispatchedOn) *dispatchedOn = thread.GetThreadId();
    return dispatchResult;
  }

  int forwardMessage = -1;
  std::int64_t forwardParam = 0;
  bool noReply = false;
  bool executeResult = true;
  bool dispatchResult = true;
  std::atomic<hx5::ThreadId>* executedOn = nullptr;
  std::atomic<hx5::ThreadId>* dispatchedOn = nullptr;

 private:
  int payloadSize_;
};

// A request from this PC to a peer.
inline std::unique_ptr<TestTelegram> MakeRequest(std::uint8_t id, std::uint16_t addresseeKind,
                                                 const std::string& peer = "pc5",
                                                 std::uint32_t port = 3069) {
  auto telegram = std::make_unique<TestTelegram>(id);
  telegram->SetDestination("10.0.0.5", port, peer);
  telegram->SetAddresseeKind(addresseeKind);
  return telegram;
}

// The peer's reply to such a request, as the socket thread receives it.
inline std::unique_ptr<TestTelegram> MakeReply(std::uint8_t id, const std::string& peer = "pc5",
                                               std::uint32_t port = 3069) {
  auto telegram = std::make_unique<TestTelegram>(id);
  telegram->Data()[1] = 0;
  telegram->SetSource("10.0.0.5", port, peer);
  telegram->SetSourceId(id);
  return telegram;
}

// What the fake socket thread was asked to send.
struct SentRecord {
  std::uint8_t id;
  std::string destinationKey;
  std::uint32_t owner;
  std::uint8_t result;
  std::uint16_t payloadLength;  // header [82]
  bool direct;
  hx5::ThreadId sentOn;
  std::string destinationAddress;
  std::uint32_t destinationPort;
  std::vector<std::uint8_t> datagram;  // header and payload as handed over
};

// Stands in for the socket thread: records every telegram handed to it and
// frees it; with failSends it posts owned requests back with 2025 as a
// failed send.
class FakeSocketThread : public CHx5aThread, public IHx5mTelegramSender {
 public:
  hx5::ThreadId GetSenderThreadId() const override { return GetThreadId(); }
  void SendTelegramNow(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t /*value*/) override {
    Handle(std::move(telegram), true);
  }

  std::vector<SentRecord> Sent() {
    std::lock_guard guard(mutex_);
    return sent_;
  }
  std::size_t SentCount() {
    std::lock_guard guard(mutex_);
    return sent_.size();
  }

  std::atomic<bool> failSends{false};

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    if (message.message == hx5m::kSendTelegramMessage) {
      Handle(message.object.Take<CHx5mTelegram>(), false);
    }
  }

 private:
  void Handle(std::unique_ptr<CHx5mTelegram> telegram, bool direct) {
    if (!telegram) return;
    {
      std::lock_guard guard(mutex_);
      sent_.push_back({telegram->GetId(), telegram->GetDestinationKey(), telegram->GetOwnerThreadId(),
                       telegram->GetResult(),
                       static_cast<std::uint16_t>(telegram->Data()[82] | (telegram->Data()[83] << 8)),
                       direct, hx5::CurrentThreadId(), telegram->GetDestinationAddress(),
                       telegram->GetDestinationPort(),
                       std::vector<std::uint8_t>(telegram->Data(), telegram->Data() + telegram->DataLength())});
    }
    if (failSends && !telegram->HasNoOwner()) {
      const hx5::ThreadId owner = telegram->GetOwnerThreadId();
      PostThreadMessageWithRetry(owner, CHx5mSeqBase::kSendFailed, 0, 0, 100, std::move(telegram));
    }
  }

  std::mutex mutex_;
  std::vector<SentRecord> sent_;
};

// A sequence that records its step messages and hooks as text, in order.
// Steps are message ids from kStep; it does not move on by itself.
class ProbeSequence : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStep = 1100;
  static constexpr std::uint32_t kCall = 1099;

  ProbeSequence(int stepCount, bool routed, hx5::ThreadId owner = 0)
      : CHx5mSeqBase(owner), routed_(routed) {
    for (int i = 0; i < stepCount; ++i) AddStep(kStep + static_cast<std::uint32_t>(i));
  }

  bool IsRouted() const override { return routed_; }
  bool WantsReply(const CHx5mTelegram& telegram) override { return wantsReplyId_ == telegram.GetId(); }
  void SetWantsReplyId(int id) { wantsReplyId_ = id; }

  // Runs f on the thread; false when it did not run within five seconds.
  bool Call(std::function<void()> f) {
    auto task = std::make_unique<std::packaged_task<void()>>(std::move(f));
    std::future<void> done = task->get_future();
    if (!PostMessageWithRetry(kCall, 0, 0, 100, std::move(task))) return false;
    return done.wait_for(5s) == std::future_status::ready;
  }

  std::vector<std::string> Log() {
    std::lock_guard guard(mutex_);
    return log_;
  }
  int Count(const std::string& entry) {
    int n = 0;
    for (const std::string& e : Log()) n += e == entry ? 1 : 0;
    return n;
  }
  // Waits until entry has been logged count times.
  bool WaitFor(const std::string& entry, int count = 1) {
    return Eventually([&] { return Count(entry) >= count; });
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    if (message.message == kCall) {
      if (auto task = message.object.Take<std::packaged_task<void()>>()) (*task)();
      return;
    }
    if (message.message >= kStep && message.message < kStep + 100) {
      Record("step " + std::to_string(message.message - kStep));
      return;
    }
    Record("message " + std::to_string(message.message));
    CHx5mSeqBase::OnThreadMessage(message);
  }
  void OnAllReplied() override { Hook("all replied", [this] { CHx5mSeqBase::OnAllReplied(); }); }
  void OnSendFailed() override { Hook("send failed", [this] { CHx5mSeqBase::OnSendFailed(); }); }
  void OnReplyTimedOut() override {
    Hook("reply timed out", [this] { CHx5mSeqBase::OnReplyTimedOut(); });
  }
  void OnStepTimeout() override { Hook("step timeout", [this] { CHx5mSeqBase::OnStepTimeout(); }); }
  void OnPeriodic(int value) override { Record("periodic " + std::to_string(value)); }

 private:
  void Record(std::string entry) {
    std::lock_guard guard(mutex_);
    log_.push_back(std::move(entry));
  }
  template <class Base>
  void Hook(const char* name, Base base) {
    Record(name);
    base();
  }

  const bool routed_;
  std::atomic<int> wantsReplyId_{-1};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace seqtest
