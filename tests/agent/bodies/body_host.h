// What the bodies' tests share: a controller host in the test's process
// (the stand-in control with its socket thread on 127.0.0.2) with the
// service's bodies registered, and a console on 127.0.0.1 that signs on
// and asks.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/bodies/service_bodies.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/thread_ids.h"
#include "common/hx5a_thread.h"
#include "common/records/access_code_text.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace bodytest {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint16_t U16At(const Bytes& bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline void PutText(Bytes& bytes, std::size_t offset, const std::string& text) {
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// The text of a field, up to its NUL.
inline std::string TextAt(const Bytes& bytes, std::size_t offset, std::size_t size) {
  if (offset >= bytes.size()) return {};
  const char* field = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(field, strnlen(field, std::min(size, bytes.size() - offset)));
}

// A payload of size zero bytes with the event id at +40.
inline Bytes EventRequest(std::size_t size, std::uint16_t event) {
  Bytes payload(size, 0);
  PutU16(payload, 40, event);
  return payload;
}

class Console {
 public:
  Console(const hx5test::TelegramHost& host, const std::string& address = "127.0.0.1")
      : host_(host), peer_(address) {}

  hx5test::TelegramPeer& peer() { return peer_; }

  // A request of id with payload, header [80] := piece.
  Bytes Request(std::uint8_t id, const Bytes& payload, std::uint16_t piece) const {
    hx5test::TelegramDraft draft;
    draft.id = id;
    draft.addressee = host_.address();
    draft.senderKind = senderKind;
    draft.sender = sender;
    draft.payload = payload;
    Bytes datagram = hx5test::BuildDatagram(draft);
    PutU16(datagram, 80, piece);
    return datagram;
  }

  // Sends a request of id with payload (and header [80] := piece) and
  // waits for its reply.
  std::optional<hx5test::ReceivedDatagram> Ask(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0) {
    const Bytes datagram = Request(id, payload, piece);
    if (!peer_.Send(host_.address(), host_.port(), datagram)) return std::nullopt;
    while (auto reply = peer_.Receive(5000)) {
      if (reply->id() == id) return reply;
    }
    return std::nullopt;
  }

  // As Ask, but a request that is not answered is told apart without
  // waiting out a time-out: a console's 40 follows it, and its reply
  // comes after the request's, if any.
  std::optional<hx5test::ReceivedDatagram> AskOrNothing(std::uint8_t id, const Bytes& payload,
                                                        std::uint16_t piece = 0) {
    const Bytes datagram = Request(id, payload, piece);
    hx5test::TelegramDraft sentinel;
    sentinel.id = kSentinel;
    sentinel.addressee = host_.address();
    sentinel.sender = peer_.address();
    sentinel.senderKind = sentinelKind;
    sentinel.payload = Bytes(56, 0);
    if (!peer_.Send(host_.address(), host_.port(), datagram) || !peer_.Send(host_.address(), host_.port(), sentinel)) {
      return std::nullopt;
    }
    std::optional<hx5test::ReceivedDatagram> answer;
    while (auto reply = peer_.Receive(5000)) {
      if (reply->id() == kSentinel && reply->payload() == sentinel.payload) return answer;
      if (reply->id() == id) answer = std::move(reply);
    }
    ADD_FAILURE() << "no answer to the sentinel";
    return answer;
  }

  // The reply's result; -1 when none came.
  int Result(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0) {
    const auto reply = Ask(id, payload, piece);
    return reply ? reply->result() : -1;
  }

  void SignOn(const std::string& code = "ups") {
    const auto announced = Ask(111, Bytes(160, 0));
    ASSERT_TRUE(announced);
    ASSERT_EQ(announced->result(), 0);
    Bytes check(104, 0);
    const auto record = ScrambledAccessCodeRecord(code);
    std::memcpy(check.data() + 54, record.data(), record.size());
    const auto checked = Ask(123, check);
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->result(), 0);
  }

  std::uint16_t senderKind = 0x12;
  std::string sender = "127.0.0.1";
  // Who the sentinel of AskOrNothing claims to be: one the service takes
  // from this address.
  std::uint16_t sentinelKind = 0x12;

 private:
  static constexpr std::uint8_t kSentinel = 40;

  const hx5test::TelegramHost& host_;
  hx5test::TelegramPeer peer_;
};

// Stands in as the known control for the notices the bodies post to it
// (the stand-in control takes them silently): records each.
class NoticeRecorder : public CHx5aThread {
 public:
  struct Notice {
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  ~NoticeRecorder() override {
    PostQuit(0);
    WaitForEnd();
  }
  std::vector<Notice> Notices() {
    std::lock_guard guard(lock_);
    return notices_;
  }
  std::size_t Count(std::uint32_t message) {
    std::size_t n = 0;
    for (const Notice& notice : Notices()) n += notice.message == message ? 1 : 0;
    return n;
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    std::lock_guard guard(lock_);
    notices_.push_back({message.message, message.wParam, message.lParam});
  }

 private:
  std::mutex lock_;
  std::vector<Notice> notices_;
};

// A controller on 127.0.0.2 serving the bodies.
class BodyHostTest : public testing::Test {
 protected:
  void StartHost(hx5test::TelegramHostOptions options) {
    hx5m::RegisterServiceTelegramBodies();
    hx5m::ResetExclusiveUse();
    host_ = std::make_unique<hx5test::TelegramHost>(temp_, std::move(options));
    ASSERT_TRUE(host_->Start()) << temp_.DiagLogText();
  }
  void TearDown() override {
    host_.reset();
    notices_.reset();
    hx5m::ResetExclusiveUse();
  }

  // From now on the control's notices go to a recorder.
  NoticeRecorder& RecordNotices() {
    notices_ = std::make_unique<NoticeRecorder>();
    EXPECT_TRUE(notices_->CreateThread());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, notices_->GetThreadId());
    return *notices_;
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::TelegramHost> host_;
  std::unique_ptr<NoticeRecorder> notices_;
};

}  // namespace bodytest
