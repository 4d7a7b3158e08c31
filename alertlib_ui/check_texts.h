// What the checks show, as Shift-JIS text. Kept out of the Qt sources so
// every literal is compiled with code page 932.
#pragma once

#include <string>
#include <string_view>

namespace hx5ui {

// Window titles; a window with such a title on screen means the dialog is
// already there.
std::string ResourceCheckTitle(std::string_view executable);
std::string BrowserCheckTitle(std::string_view executable);

// The resource warning for when (0 start, 1 operation) and general.
std::string MemoryWarningText(int when, bool general, std::string_view caption);
std::string BrowserWarningText(std::string_view caption);

// Told before the warning when the Windows 9x resources cannot be read.
extern const char kWin9xResourcesMissingText[];

// Controls of dialogs 2000 (resource) and 2002 (browser).
extern const char kConfirmButtonText[];
extern const char kContinueButtonText[];
extern const char kExitButtonText[];
extern const char kDoNotShowAgainText[];
extern const char kResourceCheckNote[];
extern const char kBrowserCheckNote[];

}  // namespace hx5ui
