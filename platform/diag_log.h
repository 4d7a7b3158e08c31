// The diagnostic log: where programs report what went wrong (a corrupt
// file, a refused device, a setting that cannot be read). Goes to syslog
// with the ident "HX5UC", or, when the registry store's product key holds
// "EventLogFile", appended to that file (tests). Texts are Shift-JIS and
// leave as UTF-8.
#pragma once

#include <string_view>

namespace hx5 {

enum class Severity { kInfo, kWarning, kError };

void DiagLog(Severity severity, std::string_view text);
void DiagLogf(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hx5
