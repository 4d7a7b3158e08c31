// The pages' "open the log" buttons: a monthly CSV file of the program
// folder's settings logs handed to the desktop's program, and, when asked,
// a message box that says in the operator's words why it did not open.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hx5console {

// The explanation of a shell result of 32 or less; null above 32.
const char* ShellErrorText(int result);

// What the opener needs of the desktop; tests put their own in.
struct ShellOpenerServices {
  // An exclamation message box without owner (text, caption).
  std::function<void(const std::string& text, const std::string& caption)> messageBox;
  // Opens a native path; the shell's result.
  std::function<int(const std::string& path)> open;
};

// Made for one call, as the pages do.
class CShellOpener {
 public:
  // Replaces the services (an empty member: the default one) and returns
  // those in use before.
  static ShellOpenerServices SetServices(ShellOpenerServices services);

  // Opens the file (a path as the pages write it, found without case) and
  // returns the shell's result, above 32 on success. With showErrors a
  // failure is explained: "<path>\n\n<text>" under the product name.
  int OpenLogFile(const std::string& path, bool showErrors);
};

// The file of a month in one of the settings-log folders of the program
// folder (common/file_names.h), as the pages hand it to OpenLogFile.
std::string MonthlyLogPath(std::string_view folder, int year, int month);

}  // namespace hx5console
