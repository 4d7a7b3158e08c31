// Starting programs from a command line written as on Windows: the line is
// split into the program and its arguments by the Windows rules and the
// program is started directly, never through a shell, so blanks, quotes
// and ';' in arguments reach it as they are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hx5 {

// Splits a Shift-JIS command line. The program name: a leading double
// quote runs to the next quote, else the name ends at the first blank or
// tab; it knows no escapes. Arguments follow the C runtime's rules: blanks
// and tabs separate outside quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes quoting; 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; inside
// quotes "" is a literal quote. A 0x5C that is the second byte of a
// two-byte character is no backslash. Leading blanks are skipped; a line
// of blanks gives no words at all.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct ProcessStart {
  bool ok = false;
  int error = 0;  // errno value when not ok
  int pid = -1;   // when ok
};

// Splits the line and starts the program, found on PATH when its name has
// no '/'. The child gets the caller's environment and working folder, only
// descriptors 0-2, an empty signal mask and default signal handling. It
// runs unwatched; a thread of this process reaps it by its pid when it
// ends, so no zombie remains. A line without a program: EINVAL.
ProcessStart StartProcess(std::string_view commandLine);

struct ProgramRun {
  bool started = false;
  int error = 0;         // errno value when not started
  int pid = -1;          // when started
  bool exited = false;   // ended within the wait
  int exitStatus = 0;    // when exited: the exit code, or 128 + the signal that ended it
};

// Starts argv as it stands (no splitting, no shell; argv[0] found on PATH
// when it has no '/') with the child set-up of StartProcess, then waits at
// most waitMs for it to end. A child still running then runs on and is
// reaped when it ends, as StartProcess's are. An empty argv, an empty
// program name or a NUL inside an argument: EINVAL.
ProgramRun RunProgram(const std::vector<std::string>& argv, int waitMs);

}  // namespace hx5
