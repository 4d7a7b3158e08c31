/*
 * Turns one event into a single line of text and hands it to the diagnostic log; MakeEventId packs
 * the event id that Report prints.
 */
#include "common/alerts/event_log_writer.h"

#include <cstdio>

#include "platform/diag_log.h"

CHx5mEventLogWriter::CHx5mEventLogWriter(const char* sourceName, const char* /*serverName*/)
    : sourceName_(sourceName != nullptr ? sourceName : kServiceSource) {}

// The casts come before the shifts because 2 << 30 does not fit a signed int. Severity 2 with code
// 100 gives 0xA0000064.
std::uint32_t CHx5mEventLogWriter::MakeEventId(int severity, int eventCode) {
  return (static_cast<std::uint32_t>(severity & 3) << 30) | (1u << 29) |
         (static_cast<std::uint32_t>(eventCode) & 0xFFFFu);
}

const char* CHx5mEventLogWriter::TypeWord(int eventType) {
  switch (eventType) {
    case kSuccess: return "success";
    case kInformation: return "information";
    case kWarning: return "warning";
    case kError: return "error";
  }
  // Unknown types read as information, matching the severity Report picks for them.
  return "information";
}

// Severity 2, code 100, one insertion "A" and kWarning give "event 0xA0000064 warning [A] "
// followed by the text.
int CHx5mEventLogWriter::Report(std::uint32_t eventId, std::span<const std::string> strings, int eventType,
                                int /*category*/, const void* /*userSid*/, std::string_view text) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(eventId));
  std::string line = std::string("event ") + id + " " + TypeWord(eventType);
  for (const std::string& insertion : strings) line += " [" + insertion + "]";
  line += " ";
  line += text;
  const hx5::Severity severity = eventType == kError     ? hx5::Severity::kError
                                 : eventType == kWarning ? hx5::Severity::kWarning
                                                         : hx5::Severity::kInfo;
  hx5::DiagLog(severity, line);
  return 1;
}
