// The console's shared font as Qt draws it. The program asks for the
// Windows faces by name; Linux has the IPA fonts in their place.
#pragma once

#include <QFont>
#include <QString>

#include <string_view>

namespace console_font {

inline constexpr char kFaceName[] = "ＭＳ ゴシック";
inline constexpr int kPixelHeight = 12;

// The family standing in for a Windows face name (Shift-JIS); other names
// are taken as they are.
QString QtFamily(std::string_view faceName);

// The face above at 12 pixels, regular weight.
QFont ConsoleFont();

}  // namespace console_font
