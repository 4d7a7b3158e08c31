// Writing one entry of the communication-event log: what the service's own
// code calls, and what the library exports to the other programs.
#pragma once

namespace hx5::iiflog {

// Appends one record to the set of nodeKind (0x11/0x13, 0x31, 0x61).
// Event 5: message is the telegram (header and payload), ip the peer's
// address text. Events 6-9: value is the peer's node kind, ip its IPv4
// address text, text its name (at most 255 bytes kept). True when written,
// false when the record was lost.
bool WriteIifLog(int nodeKind, unsigned char event, const void* message, int value, const char* ip,
                 const char* text);

}  // namespace hx5::iiflog
