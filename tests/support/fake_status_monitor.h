// A status monitor for tests: it speaks the loopback IPC as the tray
// program does (a free port of its own, the service's services-file entry
// as its peer, records with the 36-byte header), registers (2230), polls
// the service status (2232) on a thread of its own, sends any request
// with or without a reply, and records what comes back: the replies, and
// the records the service sends unasked (2025 at its end, 2039, pop-ups,
// ...). Header only: the test programs that include it link the IPC room.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include "common/ipc/ipc_data.h"
#include "common/ipc/local_udp.h"

namespace hx5test {

class FakeStatusMonitor : public LocalUdpReceiver {
 public:
  struct Record {
    std::uint32_t code = 0;
    std::uint32_t replyState = 0;
    std::uint32_t replyMessage = 0;
    std::uint32_t replyTarget = 0;
    std::vector<std::uint8_t> data;

    std::uint32_t U32(std::size_t at) const {
      std::uint32_t value = 0;
      if (at + 4 <= data.size()) std::memcpy(&value, data.data() + at, 4);
      return value;
    }
    std::uint16_t U16(std::size_t at) const {
      std::uint16_t value = 0;
      if (at + 2 <= data.size()) std::memcpy(&value, data.data() + at, 2);
      return value;
    }
    std::string Text(std::size_t at, std::size_t size) const {
      if (at >= data.size()) return {};
      const char* begin = reinterpret_cast<const char*>(data.data() + at);
      return std::string(begin, strnlen(begin, std::min(size, data.size() - at)));
    }
  };

  // Reply messages the monitor asks its answers under.
  static constexpr std::uint32_t kRegistrationReply = 2034;
  static constexpr std::uint32_t kStatusReply = 2026;
  static constexpr std::uint32_t kStatusRequest = 2232;
  static constexpr std::uint32_t kRegistration = 2230;

  explicit FakeStatusMonitor(const std::string& serviceEntry = "hx5umb") {
    open_ = bridge_.StartLocalUdp(this, "", serviceEntry);
  }
  ~FakeStatusMonitor() override {
    StopPolling();
    bridge_.CloseLocalUdp();
  }
  FakeStatusMonitor(const FakeStatusMonitor&) = delete;
  FakeStatusMonitor& operator=(const FakeStatusMonitor&) = delete;

  bool IsOpen() const { return open_; }
  std::uint16_t Port() const { return bridge_.OwnPort(); }

  // One request without a reply; whether it went out.
  bool Send(std::uint32_t code, const std::vector<std::uint8_t>& data) { return SendRecord(code, data, 0, 0); }

  // One request with a reply under replyMessage; the reply target it used,
  // 0 when it did not go out.
  std::uint32_t SendAsking(std::uint32_t code, const std::vector<std::uint8_t>& data, std::uint32_t replyMessage) {
    const std::uint32_t target = ++lastTarget_;
    return SendRecord(code, data, replyMessage, target) ? target : 0;
  }

  bool SendRecord(std::uint32_t code, const std::vector<std::uint8_t>& data, std::uint32_t replyMessage,
                  std::uint32_t target) {
    CIpcData record(code, replyMessage, target);
    record.Header().replyState = target != 0 ? CIpcData::kReplyRequested : CIpcData::kNoReply;
    record.SetDataLength(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(record.Data(), data.data(), data.size());
    std::lock_guard send(sendLock_);
    return bridge_.SendLocalUdp(LocalUdpDelivery::kCopyData, LocalUdpDatagram::kCopyDataMessage,
                                IpcMessageBlock::FromRecord(record));
  }

  // A request and its reply within waitMs.
  std::optional<Record> Ask(std::uint32_t code, const std::vector<std::uint8_t>& data, std::uint32_t replyMessage,
                            int waitMs = 3000) {
    const std::uint32_t target = SendAsking(code, data, replyMessage);
    if (target == 0) return std::nullopt;
    return WaitFor([target](const Record& r) { return r.replyState == CIpcData::kIsReply && r.replyTarget == target; },
                   waitMs, /*take=*/true);
  }

  std::optional<Record> Register(int waitMs = 3000) { return Ask(kRegistration, {}, kRegistrationReply, waitMs); }

  // Polls the service status every everyMs, keeping the newest reply.
  void StartPolling(int everyMs = 1000) {
    if (poller_.joinable()) return;
    polling_ = true;
    poller_ = std::thread([this, everyMs] {
      while (polling_) {
        if (auto status = Ask(kStatusRequest, {}, kStatusReply, everyMs)) {
          std::lock_guard guard(lock_);
          latestStatus_ = std::move(*status);
          ++polls_;
          arrived_.notify_all();
        }
        std::unique_lock wait(lock_);
        arrived_.wait_for(wait, std::chrono::milliseconds(everyMs), [this] { return !polling_; });
      }
    });
  }
  void StopPolling() {
    {
      std::lock_guard guard(lock_);
      polling_ = false;
      arrived_.notify_all();
    }
    if (poller_.joinable()) poller_.join();
  }
  std::optional<Record> LatestStatus() {
    std::lock_guard guard(lock_);
    return latestStatus_;
  }
  int Polls() {
    std::lock_guard guard(lock_);
    return polls_;
  }
  // Waits until a polled status satisfies ready; the last status seen.
  template <typename Ready>
  std::optional<Record> WaitForStatus(Ready ready, int waitMs) {
    std::unique_lock wait(lock_);
    arrived_.wait_for(wait, std::chrono::milliseconds(waitMs),
                      [&] { return latestStatus_ && ready(*latestStatus_); });
    return latestStatus_;
  }

  // A record the service sent unasked, of this code, within waitMs (it is
  // kept for later calls).
  std::optional<Record> WaitForUnasked(std::uint32_t code, int waitMs) {
    return WaitFor([code](const Record& r) { return r.replyState != CIpcData::kIsReply && r.code == code; }, waitMs,
                   /*take=*/false);
  }
  std::vector<Record> Unasked() {
    std::lock_guard guard(lock_);
    std::vector<Record> records;
    for (const Record& r : received_) {
      if (r.replyState != CIpcData::kIsReply) records.push_back(r);
    }
    return records;
  }

  // The bridge's receive thread.
  bool OnLocalUdpBlock(std::uint32_t /*code*/, const std::uint8_t* bytes, std::size_t size,
                       const LocalUdpSender& /*sender*/) override {
    CIpcData record;
    if (!record.Unflatten(size, bytes)) return false;
    Record r;
    r.code = record.Code();
    r.replyState = record.Header().replyState;
    r.replyMessage = record.Header().replyMessage;
    r.replyTarget = record.Header().replyTarget;
    r.data.assign(record.Data(), record.Data() + record.DataLength());
    std::lock_guard guard(lock_);
    received_.push_back(std::move(r));
    arrived_.notify_all();
    return true;
  }

 private:
  template <typename Match>
  std::optional<Record> WaitFor(Match match, int waitMs, bool take) {
    std::unique_lock wait(lock_);
    std::optional<Record> found;
    arrived_.wait_for(wait, std::chrono::milliseconds(waitMs), [&] {
      for (auto it = received_.begin(); it != received_.end(); ++it) {
        if (!match(*it)) continue;
        found = *it;
        if (take) received_.erase(it);
        return true;
      }
      return false;
    });
    return found;
  }

  CLocalUdpBridge bridge_;
  bool open_ = false;
  std::mutex sendLock_;
  std::atomic<std::uint32_t> lastTarget_{0};

  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Record> received_;
  std::optional<Record> latestStatus_;
  int polls_ = 0;
  std::atomic<bool> polling_{false};
  std::thread poller_;
};

}  // namespace hx5test
