// The network-message action: sends the alert text as a messenger pop-up
// to a name, a domain or workgroup, or every computer connected to this
// one, and logs each send in HXABcast.LOG, each ending with its own
// separator line.
#pragma once

#include <cstdint>
#include <string_view>

#include "alertlib/action_frame.h"

namespace hx5::alert {

// mode of the request: every computer with a session open to this one.
inline constexpr std::uint16_t kBcastAllSessions = 1;
// Target and message each fill at most this many bytes.
inline constexpr std::size_t kMaxBcastText = 255;
inline constexpr int kBcastTries = 4;
// Session pages read at most, so a backend that always reports more data
// cannot hold the action forever.
inline constexpr int kMaxSessionPages = 1000;

// Sends one message (Shift-JIS texts). 1 when sent or when there is no
// messenger, 0 when every try failed.
int SendNetMessage(ActionLog& log, std::string_view name, std::string_view message);

// Sends the message to the client of every session open to this computer.
// The result of the last send; 0 when nothing could be sent.
int SendToAllSessions(ActionLog& log, std::string_view message);

// What the action thread does with one request.
void RunBcastCommand(ActionLog& log, std::string_view target, std::string_view message,
                     std::uint16_t mode);

}  // namespace hx5::alert
