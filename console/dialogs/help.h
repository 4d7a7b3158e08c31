// The console's help: HTML pages in the program folder's "help" folder,
// one per help context ("20400.html" for 0x20400) and "index.html" for the
// contents, opened with the desktop's browser through xdg-open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace hx5console {

inline constexpr unsigned kHelpContext = 0x0001;  // data: the page's help context
inline constexpr unsigned kHelpFinder = 0x000B;   // the contents
inline constexpr unsigned long kHelpFinderData = 0x1801C;  // the menu's data with kHelpFinder

inline constexpr char kHelpFailedText[] = "ﾍﾙﾌﾟを起動できませんでした。";
// How long the opener is watched for a failure before the console goes on.
inline constexpr int kHelpStartWaitMs = 3000;

// What help needs of the desktop; tests put their own in.
struct HelpServices {
  // An exclamation message box (text, caption).
  std::function<void(const std::string& text, const std::string& caption)> messageBox;
  // Starts argv and waits at most waitMs for it to end.
  std::function<hx5::ProgramRun(const std::vector<std::string>& argv, int waitMs)> launch;
};

// Replaces the services (an empty member: the default one) and returns
// those in use before.
HelpServices SetHelpServices(HelpServices services);

// The page of context (kHelpContext) or the contents (any other command).
std::string HelpPagePath(unsigned long context, unsigned command);

// Opens the page in the browser. A missing page, an opener that cannot
// start or one that fails within kHelpStartWaitMs: the message box with
// kHelpFailedText, and false.
bool ShowHelp(unsigned long context, unsigned command);

}  // namespace hx5console
