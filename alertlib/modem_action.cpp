/*
 * Sends AT command lines to a modem and logs what it answers. The action thread that gets the
 * modem runs its own request and then those that were left in the queue. Each request is tried on
 * a fresh port until one try succeeds or the tries run out. Within a try the text goes out line by
 * line, and the replies to a line are awaited before the next one is sent.
 */
#include "alertlib/modem_action.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "alertlib/hxaact.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"

namespace hx5::alert {

namespace {

constexpr std::uint32_t kBaud = 9600;
constexpr std::uint32_t kTryWaitMs = 1000;
// Polling every 250 ms gives about 20 looks at the port within the 5000 ms reply time.
constexpr std::uint32_t kCycleMs = 250;
constexpr std::uint64_t kReplyTimeMs = 5000;
constexpr std::uint32_t kDialWaitMs = 25000;
constexpr std::uint64_t kDialReplyTimeMs = 35000;
constexpr std::size_t kReadChunk = 4096;

constexpr char kNotSet[] = "通信ポートまたは送信文字列が設定されていません。";
constexpr char kNoReply[] = "モデムからの応答ありません。";
constexpr char kNoReplyError[] = "モデムからの応答ありません。>>ClearCommError failed";
constexpr char kBusyAnswer[] = "\r\nBUSY\r\n";

std::string Concat(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// A reply text as the log gets it: never more than kMaxModemReply bytes.
std::string ReplyText(std::string_view prefix, std::string_view reply) {
  return cp932::Cut(Concat(prefix, reply), kMaxModemReply);
}

// Text beyond the limit is lost to the log only: WaitModemReplies counts bytes and line feeds from
// the chunk itself.
void AddToReply(std::string* gathered, std::string_view chunk) {
  if (gathered->size() >= kMaxModemReply) return;
  *gathered += cp932::Cut(chunk, kMaxModemReply - gathered->size());
}

// The echo of a dial command ("ATD...") has "TD" from its second byte on.
bool IsDialEcho(const std::string& gathered) {
  // The size test comes first because compare() at position 1 throws on an empty string.
  return gathered.size() >= 3 &&
         (gathered.compare(1, 2, "TD") == 0 || gathered.compare(1, 2, "td") == 0);
}

// Over-long texts are refused whole: a cut text could dial another number.
bool WithinLimits(ActionLog& log, const ModemRequest& request) {
  char text[128];
  if (request.portName.size() > kMaxModemPortName) {
    std::snprintf(text, sizeof text, "通信ポート名が長すぎます。(%zuバイト)",
                  request.portName.size());
  } else if (request.text.size() > kMaxModemText) {
    std::snprintf(text, sizeof text, "送信文字列が長すぎます。(%zuバイト)", request.text.size());
  } else {
    return true;
  }
  log.Append(text);
  DiagLogf(Severity::kError,
           "modem request refused: port name of %zu bytes (at most %zu), text of %zu bytes (at "
           "most %zu)",
           request.portName.size(), kMaxModemPortName, request.text.size(), kMaxModemText);
  return false;
}

int FailedStep(ActionLog& log, ModemPort& port, const char* stepText) {
  // Read before anything else, since logging or closing could replace the port's last error.
  const int error = port.lastError();
  log.Append(stepText);
  log.AppendSystemError(error);
  port.Close();
  return kModemFailed;
}

void CarryOut(ActionLog& log, const ModemRequest& request) {
  ActionClock& clock = CurrentActionClock();
  // StartModemCommand checks only the lengths before it queues a request, so one taken from the
  // queue can still be empty here.
  if (request.portName.empty() || request.text.empty()) {
    log.Append(kNotSet);
    clock.SleepMs(kTryWaitMs);
    return;
  }
  for (int attempt = 0; attempt < kModemTries; ++attempt) {
    // The pause precedes each try, the first included. A repeated try sends the text again from
    // its first line.
    clock.SleepMs(kTryWaitMs);
    const std::unique_ptr<ModemPort> port = MakeModemPort();
    if (SendModemCommands(log, *port, request.portName, request.text) == kModemSent) return;
  }
}

}  // namespace

// For "ATZ\nATDT1", position 0 gives "ATZ" with next 4, and position 4 gives "ATDT1", not ended,
// with next 9. The line feed is not part of the line, but a carriage return before it is.
ModemLine NextModemLine(std::string_view text, std::size_t position) {
  if (position >= text.size()) return {{}, false, text.size()};
  const std::size_t lineFeed = text.find('\n', position);
  if (lineFeed == std::string_view::npos) return {text.substr(position), false, text.size()};
  return {text.substr(position, lineFeed - position), true, lineFeed + 1};
}

// Splits at carriage returns and drops pieces of one byte, usually a lone line feed.
// "ATZ\r\r\nOK\r\n" logs "ATZ" as it stands, then "OK" behind the reply prefix. The first piece
// gets no prefix here because the caller has already put one before the text.
void LogModemReplyLines(ActionLog& log, std::string_view text) {
  bool first = true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t cr = text.find('\r', at);
    std::string_view piece =
        text.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
    if (piece.size() > 1) {
      while (!piece.empty() && (piece.front() == '\n' || piece.front() == '\r'))
        piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r'))
        piece.remove_suffix(1);
      if (!piece.empty()) {
        log.Append(first ? std::string(piece) : Concat(">モデム応答：", piece));
        first = false;
      }
    }
    if (cr == std::string_view::npos) break;
    at = cr + 1;
  }
}

// Returns the number of bytes received, 0 when nothing came or the line was busy, and -1 when the
// port failed. Busy wins over the other results.
int WaitModemReplies(ActionLog& log, ModemPort& port) {
  ActionClock& clock = CurrentActionClock();
  const std::uint64_t start = clock.NowMs();
  std::uint64_t allowed = kReplyTimeMs;
  bool dialWaited = false;

  std::string gathered;  // reply text not ended by a line feed yet
  std::string note;      // what to log when nothing else was
  bool busy = false;
  bool replyLogged = false;
  bool failed = false;
  bool complete = false;
  int lineFeeds = 0;
  int received = 0;
  char buffer[kReadChunk];

  do {
    clock.SleepMs(kCycleMs);
    // A dial takes its time: the answer comes when the call is made.
    if (!dialWaited && IsDialEcho(gathered)) {
      // Done once per call. If the echo is read at 250 ms, the next cycle sleeps until about 25500
      // ms, which leaves some 9.5 seconds of the new limit, as that still counts from the start.
      dialWaited = true;
      clock.SleepMs(kDialWaitMs);
      allowed = kDialReplyTimeMs;
    }

    const int waiting = port.BytesWaiting();
    if (waiting < 0) {
      note = kNoReplyError;
      failed = true;
      break;
    }
    if (waiting == 0) {
      if (gathered.empty() && received == 0 && note.empty()) note = kNoReply;
      // In a do-while loop this goes to the condition below, so the time limit is still tested
      // when nothing arrives.
      continue;
    }

    note.clear();
    // At most one buffer is read per cycle; the rest waits for the next one.
    const long got =
        port.Read(buffer, std::min<std::size_t>(static_cast<std::size_t>(waiting), sizeof buffer));
    if (got < 0) {
      log.AppendSystemError(port.lastError());
      failed = true;
      break;
    }
    if (got == 0) continue;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    lineFeeds += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
    // An answer such as "\r\nOK\r\n" holds two line feeds, so it ends the wait at once. The count
    // runs across chunks, so a split answer is noticed too.
    complete = lineFeeds >= 2;

    // Text without a final line feed is held back until a later chunk ends it. The log prefix
    // shows which way it came: ">" in one chunk, ">>" put together from several, "." never ended.
    if (chunk.back() != '\n') {
      AddToReply(&gathered, chunk);
    } else {
      if (gathered.empty()) {
        LogModemReplyLines(log, ReplyText(">入力コマンド=", chunk));
      } else {
        // Only a chunk that equals the busy answer exactly, arriving after held-back text such as
        // the dial echo, sets the flag.
        if (chunk == kBusyAnswer) busy = true;
        AddToReply(&gathered, chunk);
        LogModemReplyLines(log, ReplyText(">>入力コマンド=", gathered));
        gathered.clear();
      }
      replyLogged = true;
    }
    received += static_cast<int>(got);
  } while (!complete && clock.NowMs() - start < allowed);

  // The note is a last resort: it is logged only if this call has logged no reply text, finished
  // or not.
  const bool nothingGathered = gathered.empty();
  if (!nothingGathered) log.Append(ReplyText(".入力コマンド=", gathered));
  if (!note.empty() && nothingGathered && !replyLogged) log.Append(note);

  if (busy) return 0;
  return failed ? -1 : received;
}

int SendModemCommands(ActionLog& log, ModemPort& port, std::string_view portName,
                      std::string_view text) {
  if (!port.Open(portName)) {
    log.Append(Concat("通信ポートオープン出来ません。ポートNo=", portName));
    log.AppendSystemError(port.lastError());
    // Together with the pause in CarryOut, a port that cannot be opened is tried again after 2
    // seconds.
    CurrentActionClock().SleepMs(kTryWaitMs);
    return kModemFailed;
  }
  log.Append(Concat("通信ポートNo=", portName));

  // The buffer sizes of a COM port have no counterpart on a tty.
  if (!port.ReadSettings()) {
    return FailedStep(log, port, "制御ブロック(DCB 構造体)に格納(GetCommState)出来ません");
  }
  if (!port.ApplySettings(kBaud)) {
    return FailedStep(log, port, "通信デバイスの構成(SetCommState)出来ません");
  }
  // Input left from earlier use would otherwise be counted as the reply to the first command.
  if (!port.FlushInput()) {
    return FailedStep(log, port, "入出力バッファ削除(PurgeComm)出来ません");
  }

  int result = kModemSent;
  std::size_t position = 0;
  for (;;) {
    const ModemLine line = NextModemLine(text, position);
    // Besides the end of the text, an empty line also stops the sending, and whatever follows it
    // is not sent.
    if (line.text.empty()) break;
    if (!port.Write(line.text.data(), line.text.size())) {
      log.AppendSystemError(port.lastError());
      result = kModemFailed;
      break;
    }
    // A last line without a line feed is sent without waiting for a reply, so it is logged here
    // instead of by WaitModemReplies.
    if (!line.endedByLineFeed) {
      log.Append(Concat("入力コマンド=", line.text));
      break;
    }
    // Only 0, silence or busy, ends the try here; a negative result lets the next line go out.
    if (WaitModemReplies(log, port) == 0) {
      result = kModemFailed;
      break;
    }
    position = line.next;
  }

  // Reached after a failed write or reply as well, so the port is closed on each path that opened
  // it. A failed close makes the whole try count as failed.
  if (!port.Close()) {
    log.AppendSystemError(port.lastError());
    result = kModemFailed;
  }
  return result;
}

void RunModemRequests(ActionLog& log, const ModemRequest& request) {
  if (!WithinLimits(log, request)) {
    log.AppendSeparator();
    return;
  }
  if (request.portName.empty() || request.text.empty()) {
    log.Append(kNotSet);
    log.AppendSeparator();
    return;
  }

  ModemQueue queue;
  std::vector<ModemRequest> requests{request};
  // The first round holds the thread's own request, later ones what the queue gave. Requests added
  // during a round are picked up by the next Take, and the loop ends when a Take fails or brings
  // nothing. A batch of unreadable entries alone is logged and the queue is read again.
  for (;;) {
    for (const ModemRequest& next : requests) {
      CarryOut(log, next);
      log.AppendSeparator();
    }
    ModemQueue::Batch batch = queue.Take();
    for (int i = 0; i < batch.unreadable; ++i) log.Append("CmndGetFileData エラー");
    if (batch.failed || (batch.requests.empty() && batch.unreadable == 0)) return;
    requests = std::move(batch.requests);
  }
}

bool StartModemCommand(const char* portName, const char* modemText) {
  try {
    ModemRequest request{portName ? portName : "", modemText ? modemText : ""};
    // Each callable holds its own copy of the request, because the caller's pointers need not
    // outlive this call.
    auto run = [request](ActionLog& log) { RunModemRequests(log, request); };
    // Without the modem the request waits in the queue for the next holder.
    auto queue = [request] {
      ActionLog log(ActionKind::kModem);
      if (WithinLimits(log, request)) ModemQueue().Append(request);
    };
    return StartAction(ActionKind::kModem, std::move(run), std::move(queue));
  } catch (const std::bad_alloc&) {
    // Caught here because the exported C function above this one must not let an exception out to
    // its caller.
    DiagLog(Severity::kError, "modem request dropped: out of memory");
    return false;
  }
}

}  // namespace hx5::alert

extern "C" int D_cm_ModemCommand(const char* portName, const char* modemText) {
  return hx5::alert::StartModemCommand(portName, modemText) ? 1 : 0;
}
