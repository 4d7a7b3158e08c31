// The modem action: sends a text of AT commands to a modem on a COM port,
// line by line, waiting for the modem's answer where a line feed asks for
// it, and logs everything in HXAModem.LOG. Requests that cannot take the
// modem wait in the modem queue. Every wait goes through the action clock.
#pragma once

#include <cstddef>
#include <string_view>

#include "alertlib/action_frame.h"
#include "alertlib/modem_port.h"
#include "alertlib/modem_queue.h"

namespace hx5::alert {

inline constexpr int kModemSent = 0;
inline constexpr int kModemFailed = 9;
inline constexpr int kModemTries = 4;
// Reply texts are kept and logged up to this many bytes.
inline constexpr std::size_t kMaxModemReply = 255;

// The text from position up to the next line feed (without it), whether a
// line feed ended it, and where the next line starts.
struct ModemLine {
  std::string_view text;
  bool endedByLineFeed;
  std::size_t next;
};
ModemLine NextModemLine(std::string_view text, std::size_t position);

// Logs a reply: split at CR, pieces of one character dropped, LF and CR
// trimmed; the first piece as it is, the others behind ">モデム応答：".
void LogModemReplyLines(ActionLog& log, std::string_view text);

// Reads the modem's answer to one line, for up to 5 s (35 s after the echo
// of a dial command). The bytes received; 0 when the modem answered BUSY or
// nothing came; -1 after a receive error.
int WaitModemReplies(ActionLog& log, ModemPort& port);

// One try of one request: opens the port, sends the lines, closes it.
// kModemSent or kModemFailed.
int SendModemCommands(ActionLog& log, ModemPort& port, std::string_view portName,
                      std::string_view text);

// What the modem thread does while it holds the modem mutex: the request,
// up to kModemTries tries each, then every queued request, each ending with
// the separator line.
void RunModemRequests(ActionLog& log, const ModemRequest& request);

// Starts the modem thread with a copy of the texts (null taken as empty).
// False when it cannot be started.
bool StartModemCommand(const char* portName, const char* modemText);

}  // namespace hx5::alert
