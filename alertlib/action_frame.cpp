/*
 * Runs each alert action on a detached thread of its own and keeps the log of each action kind.
 * StartAction raises a process-wide count; its thread takes the kind's named mutex, hands the body
 * an ActionLog and lowers the count at the end, which is what WaitForActions waits for. Append
 * uses a second named mutex, one per log file, while it reads the old log, puts the new line in
 * front and replaces the file.
 */
#include "alertlib/action_frame.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>  // also the clocks: <chrono> does not compile for CP932

#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/named_mutex.h"

namespace hx5::alert {

namespace {

constexpr char kSeparator[] = "--------------------------------------------------";

// Action threads of this process, so that a program can wait for them.
struct RunningActions {
  // Guards count. StartAction and the action threads change it under this mutex, and
  // WaitForActions reads it there.
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

// The static is built on the first call, and the language makes that safe when several threads
// call at once.
RunningActions& Running() {
  static RunningActions running;
  return running;
}

class SteadyActionClock : public ActionClock {
 public:
  std::uint64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SteadyActionClock steadyClock;
// Atomic because action threads may read the pointer while another thread replaces it.
std::atomic<ActionClock*> currentClock{&steadyClock};

// With a four-digit year the stamp is 17 characters, its closing space included, which leaves 131
// of the 148 in kMaxLine for the text.
std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%u/%02u/%02u %02u:%02u ", local.tm_year + 1900u,
                local.tm_mon + 1u, static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
  return stamp;
}

// The older content in 150-byte chunks, the last one zero-filled, up to a
// chunk that begins with a zero byte or 999 chunks.
std::string OlderChunks(const std::string& log) {
  // A log of 320 bytes becomes three chunks, 450 bytes, the last holding 20 bytes of text and 130
  // zeros. The limit is 150 * 999 = 149850 bytes, and Append puts its new line on top of that. A
  // full line of 148 bytes plus CR LF fills exactly one chunk.
  std::string chunks;
  for (std::size_t at = 0; at < log.size() && chunks.size() < ActionLog::kChunk * ActionLog::kMaxChunks;
       at += ActionLog::kChunk) {
    if (log[at] == '\0') break;
    std::string chunk = log.substr(at, ActionLog::kChunk);
    chunk.resize(ActionLog::kChunk, '\0');
    chunks += chunk;
  }
  return chunks;
}

}  // namespace

// The names are statics, so the returned reference stays valid after the call. A value outside the
// enum gets the command names.
const ActionKindNames& NamesOf(ActionKind kind) {
  static const ActionKindNames kModem{"HXA Modem Mutex Object", files::kModemLog, files::kModemLogRewrite};
  static const ActionKindNames kBcast{"Bcast Message Command", files::kBcastLog, files::kBcastLogRewrite};
  static const ActionKindNames kEmail{"SMTP Mail Mutex Object", files::kEmailLog, files::kEmailLogRewrite};
  static const ActionKindNames kCommand{"HXA Cmnd Mutex Object", files::kCommandLog,
                                        files::kCommandLogRewrite};
  switch (kind) {
    case ActionKind::kModem: return kModem;
    case ActionKind::kBcast: return kBcast;
    case ActionKind::kEmail: return kEmail;
    case ActionKind::kCommand: return kCommand;
  }
  return kCommand;
}

std::string ActionLogFolder() { return ProgramDir(); }

ActionLog::ActionLog(ActionKind kind) : kind_(kind) {}

std::string ActionLog::LogPath() const { return NativePath(ActionLogFolder() + NamesOf(kind_).logFile); }

std::string ActionLog::RewritePath() const {
  return NativePath(ActionLogFolder() + NamesOf(kind_).rewriteFile);
}

void ActionLog::Append(std::string_view text) {
  const std::string stamp = Stamp();
  // The sizes are unsigned: without the test, a stamp longer than kMaxLine would wrap to a huge
  // limit instead of 0.
  const std::string line =
      stamp + cp932::Cut(text, kMaxLine > stamp.size() ? kMaxLine - stamp.size() : 0) + "\r\n";

  // A short lock of this log's own: writers that do not hold the action's
  // mutex (input errors reported from the caller's thread) must not lose
  // each other's lines.
  NamedMutex lock(std::string("HXA Log ") + NamesOf(kind_).logFile);
  // Held until Append returns, so the read, the rewrite and the rename count as one step for other
  // writers.
  NamedMutexLock held(lock);

  const std::string logPath = LogPath();
  std::string old;
  const filestore::Status read = filestore::ReadAll(logPath, &old);
  // A missing log is an empty one. After another read error the old content is unknown, and
  // writing now would replace it with the new line alone.
  if (read != filestore::Status::kOk && read != filestore::Status::kFileNotFound) {
    DiagLogf(Severity::kError, "action log %s cannot be read: %s; line lost", logPath.c_str(),
             filestore::StatusText(read));
    return;
  }
  // Newest first: the new line, then the older content. The file is built
  // beside the log and renamed over it in one step, so a crash leaves the
  // old log or the new one.
  const std::string content = line + OlderChunks(old);
  const std::string rewritePath = RewritePath();
  filestore::Status status = filestore::Rewrite(rewritePath, content.data(), content.size());
  if (status == filestore::Status::kOk) status = filestore::Rename(rewritePath, logPath);
  if (status != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "action log %s cannot be written: %s; line lost", logPath.c_str(),
             filestore::StatusText(status));
  }
}

// Goes through Append, so the dashes carry a time stamp too.
void ActionLog::AppendSeparator() { Append(kSeparator); }

void ActionLog::AppendSystemError(int errnoValue) {
  char buffer[256];
  // This form of strerror_r returns the text, which need not be in buffer, so only the returned
  // pointer is used.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  // The system's text may come in several lines; pieces of one character
  // carry nothing.
  std::string_view rest(text);
  // CR LF yields an empty piece between its two characters, which the size test drops. As each
  // Append goes to the top, the last piece ends up above the first.
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view piece = rest.substr(0, end);
    if (piece.size() > 1) Append("エラー:" + std::string(piece));
    // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

bool StartAction(ActionKind kind, std::function<void(ActionLog&)> body,
                 std::function<void()> onMutexUnavailable) {
  RunningActions& running = Running();
  {
    // Counted before the thread exists, so a WaitForActions call right after StartAction already
    // sees this action.
    std::lock_guard guard(running.mutex);
    ++running.count;
  }
  auto run = [kind, body = std::move(body), onMutexUnavailable = std::move(onMutexUnavailable)] {
    {
      // The inner block destroys the mutex object before the count drops, so a program released by
      // WaitForActions does not exit while an action still holds it.
      NamedMutex mutex(NamesOf(kind).mutexName);
      const bool held = mutex.Lock();
      if (!held && onMutexUnavailable) {
        onMutexUnavailable();
      } else {
        if (!held) {
          DiagLogf(Severity::kError, "%s cannot be taken; the action runs without it",
                   NamesOf(kind).mutexName);
        }
        ActionLog log(kind);
        body(log);
        if (kind != ActionKind::kModem && kind != ActionKind::kBcast) log.AppendSeparator();
      }
    }
    RunningActions& r = Running();
    std::lock_guard guard(r.mutex);
    --r.count;
    // Notified with the lock still held: a waiter cannot see zero and go on until this call is
    // done.
    r.ended.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
    return true;
  } catch (const std::system_error& e) {
    DiagLogf(Severity::kError, "action thread cannot be started: %s", e.what());
    // No thread will lower the count for this action, so it is taken back here; otherwise
    // WaitForActions could only time out.
    std::lock_guard guard(running.mutex);
    --running.count;
    running.ended.notify_all();
    return false;
  }
}

bool WaitForActions(std::uint32_t timeoutMs) {
  RunningActions& running = Running();
  std::unique_lock lock(running.mutex);
  // The predicate is tested before the first wait, so with no action running this returns true at
  // once, even for a time-out of 0.
  return running.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return running.count == 0; });
}

ActionClock& CurrentActionClock() { return *currentClock.load(); }

// The clock is not owned: it must live until no action can still be using it.
void SetActionClockForTest(ActionClock* clock) { currentClock.store(clock ? clock : &steadyClock); }

}  // namespace hx5::alert
