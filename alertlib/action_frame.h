// What the four alert actions share: the named mutex that lets one action
// of a kind run at a time across processes, the detached thread each call
// starts, the newest-first action log, and the clock the actions wait on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hx5::alert {

enum class ActionKind { kModem, kBcast, kEmail, kCommand };

// Mutex name, log file and rewrite file of a kind.
struct ActionKindNames {
  const char* mutexName;
  const char* logFile;
  const char* rewriteFile;
};
const ActionKindNames& NamesOf(ActionKind kind);

// The folder of the action logs: the program folder, where the library is
// installed beside the programs. Ends with "/".
std::string ActionLogFolder();

// The log of one action kind: the newest line first.
class ActionLog {
 public:
  static constexpr std::size_t kMaxLine = 148;  // stamp and text, before CR LF
  static constexpr std::size_t kChunk = 150;
  static constexpr int kMaxChunks = 999;

  explicit ActionLog(ActionKind kind);

  // Stamps the text with the local time, cuts it at a character boundary
  // and puts it in front of the older content. A line that cannot be
  // written is lost (and reported to the diagnostic log).
  void Append(std::string_view text);
  void AppendSeparator();  // 50 '-'
  // The system's text for an errno value, as "エラー:%s".
  void AppendSystemError(int errnoValue);

  std::string LogPath() const;
  std::string RewritePath() const;

 private:
  ActionKind kind_;
};

// Runs body on a detached thread holding the kind's named mutex (waiting
// without limit), then writes the separator line and releases the mutex.
// The modem and network-message actions are the exception: they end each of
// their requests or sends with a separator line themselves, so no further
// one is written after their body.
// False when the thread cannot be started. When the mutex cannot be taken,
// onMutexUnavailable runs instead when given (the modem queues its
// request), else the body runs without it: doing the action unserialised
// is better than losing it.
bool StartAction(ActionKind kind, std::function<void(ActionLog&)> body,
                 std::function<void()> onMutexUnavailable = nullptr);

// Waits until every action thread started in this process has ended; false
// on time-out. For programs that call an action and then exit (tests).
bool WaitForActions(std::uint32_t timeoutMs);

// The clock the actions sleep on; tests put in one that does not wait.
class ActionClock {
 public:
  virtual ~ActionClock() = default;
  virtual std::uint64_t NowMs() = 0;  // monotonic
  virtual void SleepMs(std::uint32_t ms) = 0;
};
ActionClock& CurrentActionClock();
// nullptr restores the real clock.
void SetActionClockForTest(ActionClock* clock);

}  // namespace hx5::alert
