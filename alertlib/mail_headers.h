// The header fields every mail needs beyond its own: receiving servers and
// filters treat a mail without a date or an id as suspect.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace hx5::alert {

// "Thu, 17 Dec 2026 09:30:00 +0900": the local time of when with its
// offset from UTC. Names in English whatever the locale.
std::string MailDate(std::time_t when);

// "<20261217003000.12345.1@host>": the UTC time of when, the process id
// and a counter of this process, so no two calls give the same id. A host
// name that cannot stand in an id becomes "localhost".
std::string MessageId(std::time_t when, std::string_view hostName);

}  // namespace hx5::alert
