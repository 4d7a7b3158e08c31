// A serial UPS port played from a script: each arrival comes a number of
// milliseconds after the previous read started; a read whose time-out is
// shorter sees nothing. Records what was written and the time-outs asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

#include "agent/xcp/exchange.h"

namespace hxtest_xcp {

using Bytes = std::vector<std::uint8_t>;

// The authorisation frame with the default code.
inline const Bytes kAuthorisation = {0xAB, 0x04, 0xCF, 0x69, 0xE8, 0xD5, 0x5C};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Repeat({1, 2}, 3) gives 1, 2, 1, 2, 1, 2; a count of zero or less gives no bytes.
inline Bytes Repeat(const Bytes& bytes, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

// Plays arrivals without real waiting: time passes only as the time-outs of reads that see
// nothing. Bytes that have arrived but are not yet read sit in pending_, and the next arrival is
// looked at only once that is empty. Writes, baud rates and time-outs are kept in call order for
// the test to compare.
class ScriptedXcpPort : public hx5::xcp::XcpPort {
 public:
  struct Arrival {
    std::uint32_t afterMs;
    std::vector<std::uint8_t> bytes;
  };

  explicit ScriptedXcpPort(std::vector<Arrival> script) : script_(script.begin(), script.end()) {}

  // Bytes already received before the exchange starts.
  void SetPending(std::vector<std::uint8_t> bytes) { pending_ = std::move(bytes); }
  void FailWrites() { failWrites_ = true; }
  void SetUsable(bool usable) { usable_ = usable; }
  // More arrivals, for the next exchanges.
  void Add(std::vector<Arrival> script) { script_.insert(script_.end(), script.begin(), script.end()); }
  // Takes effect only when both the pending bytes and the script are used up; until then reads go
  // on as scripted.
  void FailReadsAfterScript() { failReadsAfterScript_ = true; }

  bool IsUsable() override { return usable_; }
  bool FlushInput() override {
    // Drops only what has already arrived; arrivals still in the script come later as planned.
    pending_.clear();
    return true;
  }
  bool Write(std::span<const std::uint8_t> bytes) override {
    // A failed write leaves no trace in written().
    if (failWrites_) return false;
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return true;
  }
  long ReadWithin(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override {
    timeouts_.push_back(timeoutMs);
    if (pending_.empty()) {
      if (script_.empty()) return failReadsAfterScript_ ? -1 : 0;
      if (script_.front().afterMs > timeoutMs) {
        // The time waited is taken off the arrival. One due after 300 ms gives 0 to a read of 100
        // ms and has 200 left, so a following read of 250 ms gets it.
        script_.front().afterMs -= timeoutMs;
        return 0;
      }
      pending_ = std::move(script_.front().bytes);
      script_.pop_front();
    }
    // A buffer smaller than the arrival takes the front part: 10 bytes read into 4 leave 6, which
    // the next read gets whatever its time-out.
    const std::size_t count = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), count, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<long>(count);
  }

  bool SetBaud(std::uint32_t baud) override {
    bauds_.push_back(baud);
    return true;
  }
  bool ClearBreak() override { return true; }
  bool FlushOutput() override { return true; }

  const std::vector<std::uint8_t>& written() const { return written_; }
  const std::vector<std::uint32_t>& bauds() const { return bauds_; }
  const std::vector<std::uint32_t>& timeouts() const { return timeouts_; }

 private:
  std::deque<Arrival> script_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint32_t> timeouts_;
  std::vector<std::uint32_t> bauds_;
  bool failWrites_ = false;
  bool usable_ = true;
  bool failReadsAfterScript_ = false;
};

}  // namespace hxtest_xcp
