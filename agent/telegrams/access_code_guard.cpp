/*
 * Tracks wrong access codes per source address and decides whether a check is compared at all.
 * CheckTelegramAccessCode fetches the stored code and passes a comparison to Check, which finds
 * the address's entry, answers false during a hold, and otherwise updates the entry from the
 * outcome. One mutex guards the table and the running clock; the methods ending in Locked expect
 * the caller to hold it.
 */
#include "agent/telegrams/access_code_guard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "agent/state/service_state.h"
#include "agent/telegrams/telegram.h"
#include "common/records/access_code.h"
#include "common/records/config_data.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"
#include "platform/time_source.h"

// At least one entry is needed, since AddLocked replaces an existing one when the table is full.
// Reserving the full capacity means adding an entry never reallocates.
CHx5mAccessCodeGuard::CHx5mAccessCodeGuard(std::size_t capacity, hx5::TimeSource* clock)
    : capacity_(std::max<std::size_t>(capacity, 1)), clock_(clock) {
  sources_.reserve(capacity_);
}

bool CHx5mAccessCodeGuard::Check(std::uint32_t address, const std::function<bool()>& compare) {
  std::optional<Note> note;
  bool right = false;
  {
    std::lock_guard guard(lock_);
    const std::uint64_t now = NowLocked();
    Source* source = FindLocked(address);
    // A check during a hold refreshes lastSeen but neither lengthens the hold nor counts as a
    // wrong code. The counter stops at its maximum instead of wrapping to 0.
    if (source != nullptr && now < source->holdEnd) {
      source->lastSeen = now;
      if (source->heldOff < UINT32_MAX) ++source->heldOff;
      return false;
    }
    right = compare();
    if (right) {
      // A right code drops the whole entry, so earlier wrong codes no longer count. The note
      // copies its figures first, because the erase invalidates source; without an earlier hold
      // nothing is logged.
      if (source != nullptr) {
        if (source->holdMs != 0) {
          note = Note{Note::Kind::kHoldsEnd, address, source->holdMs, source->wrongTotal, source->heldOff};
        }
        std::erase_if(sources_, [address](const Source& s) { return s.address == address; });
      }
    } else {
      if (source == nullptr) source = &AddLocked(address, now);
      if (NoteWrongCode(*source, now)) {
        note = Note{Note::Kind::kHoldStart, address, source->holdMs, source->wrongTotal, source->heldOff};
      }
    }
  }
  // Logged outside the guard's lock: the log has a lock of its own.
  if (note) Log(*note);
  return right;
}

void CHx5mAccessCodeGuard::Log(const Note& note) {
  const std::string from = hx5::DottedIpv4(note.address);
  if (note.kind == Note::Kind::kHoldStart) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, from, "access-code hold",
                         "Telegrams: %u wrong access codes from %s; its code checks are answered as wrong "
                         "without comparing for %u s",
                         static_cast<unsigned>(note.wrongTotal), from.c_str(),
                         static_cast<unsigned>(note.holdMs / 1000));
  } else {
    hx5::DiagLogLimitedf(hx5::Severity::kInfo, from, "access-code hold end",
                         "Telegrams: the right access code from %s ends its holds, after %u wrong codes and %u "
                         "checks answered without comparing",
                         from.c_str(), static_cast<unsigned>(note.wrongTotal), static_cast<unsigned>(note.heldOff));
  }
}

// Before the first hold, the times go round a ring of five. Wrong codes at 0, 10, 20, 30 and 40 s
// start a hold, as 40000 ms is under 60000; with the fifth at 60 s none starts. After that the
// ring is no longer used, and each wrong code doubles the hold: 1, 2, 4 up to 256 s, then 300 s.
bool CHx5mAccessCodeGuard::NoteWrongCode(Source& source, std::uint64_t now) {
  source.lastSeen = now;
  if (source.wrongTotal < UINT32_MAX) ++source.wrongTotal;
  if (source.holdMs == 0) {
    source.wrongTimes[source.nextWrong] = now;
    source.nextWrong = (source.nextWrong + 1) % source.wrongTimes.size();
    if (source.wrongKept < kWrongCodesBeforeHold) ++source.wrongKept;
    // After the write, the next slot holds the oldest of the last five.
    const bool fiveWithinAMinute = source.wrongKept == kWrongCodesBeforeHold &&
                                   now - source.wrongTimes[source.nextWrong] < kWrongCodeWindowMs;
    if (!fiveWithinAMinute) return false;
    source.holdMs = kFirstHoldMs;
  } else {
    // Once held, every wrong code until a right one holds again.
    source.holdMs = std::min(source.holdMs * 2, kLongestHoldMs);
  }
  source.holdEnd = now + source.holdMs;
  return true;
}

bool CHx5mAccessCodeGuard::IsHeld(std::uint32_t address) {
  std::lock_guard guard(lock_);
  const std::uint64_t now = NowLocked();
  const Source* source = FindLocked(address);
  return source != nullptr && now < source->holdEnd;
}

// Still gives the last length after the hold has run out, because the next wrong code doubles it.
std::uint32_t CHx5mAccessCodeGuard::HoldLengthMs(std::uint32_t address) {
  std::lock_guard guard(lock_);
  const Source* source = FindLocked(address);
  return source != nullptr ? source->holdMs : 0;
}

std::size_t CHx5mAccessCodeGuard::Remembered() {
  std::lock_guard guard(lock_);
  return sources_.size();
}

void CHx5mAccessCodeGuard::Clear() {
  std::lock_guard guard(lock_);
  sources_.clear();
}

std::uint64_t CHx5mAccessCodeGuard::NowLocked() {
  hx5::TimeSource& clock = clock_ != nullptr ? *clock_ : hx5::CurrentTimeSource();
  const std::uint32_t tick = clock.TickCount();
  if (started_) elapsed_ += static_cast<std::uint32_t>(tick - lastTick_);
  started_ = true;
  lastTick_ = tick;
  return elapsed_;
}

CHx5mAccessCodeGuard::Source* CHx5mAccessCodeGuard::FindLocked(std::uint32_t address) {
  for (Source& source : sources_) {
    if (source.address == address) return &source;
  }
  return nullptr;
}

// The caller must have found no entry for the address, or it would be in the table twice.
CHx5mAccessCodeGuard::Source& CHx5mAccessCodeGuard::AddLocked(std::uint32_t address, std::uint64_t now) {
  Source fresh;
  fresh.address = address;
  fresh.lastSeen = now;
  if (sources_.size() < capacity_) {
    sources_.push_back(fresh);
    return sources_.back();
  }
  // Never held before held earlier before held now; quiet longest first.
  const auto rank = [now](const Source& s) {
    // Tuples compare state first, then lastSeen. Of an address held now and seen at 5000, one held
    // earlier and seen at 9000, and one never held and seen at 20000, the last has the lowest rank
    // and is replaced.
    const int state = now < s.holdEnd ? 2 : (s.holdMs != 0 ? 1 : 0);
    return std::make_tuple(state, s.lastSeen);
  };
  auto victim = std::min_element(sources_.begin(), sources_.end(),
                                 [&](const Source& a, const Source& b) { return rank(a) < rank(b); });
  *victim = fresh;
  return *victim;
}

namespace hx5m {

// Built on the first call, which C++ makes thread-safe for a local static, with the default 256
// entries and the process's time source.
CHx5mAccessCodeGuard& AccessCodeGuard() {
  static CHx5mAccessCodeGuard guard;
  return guard;
}

bool CheckTelegramAccessCode(const CHx5mTelegram& telegram, const std::uint8_t* record, int index) {
  const CHx5mConfigData* config = GetConfigData();
  // These refusals happen before the guard is asked, so they do not count as wrong codes against
  // the address.
  if (config == nullptr || index < 0 || index >= CHx5mConfigData::kAccessCodeEntries) return false;
  // Read before the guard's lock: the record has a lock of its own.
  const auto stored = config->GetAccessCodeRecord(index);
  // Source addresses that do not parse all become 0 and so share one entry and its holds.
  const std::uint32_t source = hx5::ParseDottedIpv4(telegram.GetSourceAddress()).value_or(0);
  // The lambda may capture by reference because Check calls it, if at all, before returning.
  return AccessCodeGuard().Check(source, [&] { return CompareAccessCodes(stored.data(), record); });
}

}  // namespace hx5m
