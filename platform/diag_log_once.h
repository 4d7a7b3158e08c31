// Lines about a damaged file are told once: the first read that finds the
// file damaged logs one line naming it and what is wrong; later reads of
// the same file stay quiet until a read finds it whole again, so a file
// that is read at every request does not fill the log.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/diag_log.h"

namespace hx5 {

// Logs text unless a line about subject (the file's path) was logged and
// not forgotten since. True when it was logged.
bool DiagLogOnce(Severity severity, std::string_view subject, std::string_view text);
bool DiagLogOncef(Severity severity, std::string_view subject, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The subject was found whole: its next damage is told again.
void ForgetDiagLogOnce(std::string_view subject);

// Subjects remembered at most; beyond it the oldest is forgotten (and
// would be told again).
inline constexpr std::size_t kDiagLogOnceSubjects = 256;

// Forgets every subject (tests).
void ResetDiagLogOnce();

}  // namespace hx5
