// Guessing the access code over the network, slowed down per source
// address. After 5 wrong codes within a minute, the address's further code
// checks are answered as a wrong code without comparing, for a hold of 1 s;
// each wrong code after a hold starts the next one at twice the length, up
// to 5 minutes. The next right code after a hold forgets the address. The
// hold is judged when a check comes; nothing wakes up for it.
//
// Loopback addresses are guarded too. The local IPC checks no code (its
// senders are checked by their owner instead).
//
// A fixed number of addresses is kept. When full, a new one takes the
// place of the address quiet longest, preferring one that has never been
// held, then one not held now: ever-new (spoofed) addresses neither grow
// the table nor easily free a held one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace hx5 {
class TimeSource;
}

class CHx5mTelegram;

class CHx5mAccessCodeGuard {
 public:
  static constexpr int kWrongCodesBeforeHold = 5;
  static constexpr std::uint32_t kWrongCodeWindowMs = 60000;
  static constexpr std::uint32_t kFirstHoldMs = 1000;
  static constexpr std::uint32_t kLongestHoldMs = 300000;
  static constexpr std::size_t kDefaultCapacity = 256;

  // clock: null for the process's current time source.
  explicit CHx5mAccessCodeGuard(std::size_t capacity = kDefaultCapacity, hx5::TimeSource* clock = nullptr);

  // compare unless source is held now, noting its answer; false (a wrong
  // code) while held. A hold that begins here, and the right code that
  // ends the holds, are logged, at most once a minute per address.
  // compare runs under the guard's lock: it must take no lock of its own.
  bool Check(std::uint32_t source, const std::function<bool()>& compare);

  bool IsHeld(std::uint32_t source);
  // Length of the address's current or last hold; 0 when never held.
  std::uint32_t HoldLengthMs(std::uint32_t source);
  std::size_t Remembered();
  void Clear();

 private:
  struct Source {
    std::uint32_t address = 0;
    std::array<std::uint64_t, kWrongCodesBeforeHold> wrongTimes{};  // a ring, before the first hold
    std::size_t nextWrong = 0;
    int wrongKept = 0;
    std::uint32_t wrongTotal = 0;  // since the last right code
    std::uint32_t heldOff = 0;     // checks answered without comparing
    std::uint32_t holdMs = 0;      // length of the last hold; 0: never held
    std::uint64_t holdEnd = 0;
    std::uint64_t lastSeen = 0;
  };
  // What is logged once the guard's lock is released.
  struct Note {
    enum class Kind { kHoldStart, kHoldsEnd } kind;
    std::uint32_t address;
    std::uint32_t holdMs;
    std::uint32_t wrongTotal;
    std::uint32_t heldOff;
  };
  static void Log(const Note& note);

  std::uint64_t NowLocked();
  Source* FindLocked(std::uint32_t address);
  Source& AddLocked(std::uint32_t address, std::uint64_t now);
  // Notes a wrong code; true when a hold begins with it.
  static bool NoteWrongCode(Source& source, std::uint64_t now);

  const std::size_t capacity_;
  hx5::TimeSource* const clock_;
  std::mutex lock_;
  std::vector<Source> sources_;
  // Milliseconds since the first check, from the wrapping tick counter.
  std::uint64_t elapsed_ = 0;
  std::uint32_t lastTick_ = 0;
  bool started_ = false;
};

namespace hx5m {

// The guard of the service's telegram endpoints.
CHx5mAccessCodeGuard& AccessCodeGuard();

// Whether record (50 bytes of a received telegram) is the access code of
// manager entry index, through the guard for the telegram's source
// address. False for a missing configuration or an index out of range.
bool CheckTelegramAccessCode(const CHx5mTelegram& telegram, const std::uint8_t* record, int index);

}  // namespace hx5m
