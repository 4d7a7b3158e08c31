// CHx5mEventLogWriter: reports one event to the event log, which on this
// system is the diagnostic log (syslog with the ident "HX5UC", or the file
// sink of the registry value "EventLogFile"). One line per event: the
// event id as 0x%08X, the type word, the insertion strings and the event's
// text. Report failures are not reported further.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CHx5mEventLogWriter {
 public:
  // The source every event of the service is reported under.
  static constexpr char kServiceSource[] = "HX5UC";

  enum EventType : int { kSuccess = 0, kInformation = 1, kWarning = 2, kError = 3 };

  // sourceName null: the service's source; serverName null: this
  // computer (the only one this system reports to).
  explicit CHx5mEventLogWriter(const char* sourceName = nullptr, const char* serverName = nullptr);

  // Severity (0-3) in bits 31-30, the customer bit 29, the event code in
  // the low 16 bits.
  static std::uint32_t MakeEventId(int severity, int eventCode);
  static const char* TypeWord(int eventType);

  // eventType: kSuccess and kInformation are logged as information,
  // kWarning as a warning, kError as an error. text is the event's message
  // text. 1 when the line was handed to the log.
  int Report(std::uint32_t eventId, std::span<const std::string> strings, int eventType, int category,
             const void* userSid, std::string_view text);

  const std::string& SourceName() const { return sourceName_; }

 private:
  std::string sourceName_;
};
