// The diagnostic log: where programs report what went wrong (a corrupt
// file, a refused device, a setting that cannot be read). Goes to syslog
// with the ident "HX5UC", or, when the registry store's product key holds
// "EventLogFile", appended to that file (tests). Texts are Shift-JIS and
// leave as UTF-8.
//
// The file never grows past its limit: a line that would pass it first
// moves the file to "<file>.1" (replacing the one there) and starts a new
// one, so at most twice the limit stays on disk. Several threads and
// processes may append at once; a line or two may land in "<file>.1" just
// after a move, and a line that cannot be placed (the file cannot be
// moved, the disk is full) goes to syslog instead. A line is written whole
// or not at all; after such a gap the next line the file takes is led by
// one that says how many went to syslog meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

namespace hx5 {

enum class Severity { kInfo, kWarning, kError };

// Size limit of the file sink, unless the product key's dword
// "EventLogFileLimit" holds another within the bounds.
inline constexpr std::uint32_t kDiagLogFileLimit = 10 * 1024 * 1024;
inline constexpr std::uint32_t kDiagLogFileLimitMin = 4096;
inline constexpr std::uint32_t kDiagLogFileLimitMax = 1024 * 1024 * 1024;

void DiagLog(Severity severity, std::string_view text);
void DiagLogf(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hx5
