/*
 * Maps the console's Windows face names to Linux font families and builds the shared font, sized
 * in pixels so that screen resolution does not scale it.
 */
#include "console/dialogs/qt_font.h"

#include "alertlib_ui/qt_text.h"

namespace console_font {

QString QtFamily(std::string_view faceName) {
  if (faceName == "ＭＳ ゴシック") return QStringLiteral("IPAGothic");
  if (faceName == "ＭＳ Ｐゴシック") return QStringLiteral("IPAPGothic");
  return hx5ui::QtText(faceName);
}

QFont ConsoleFont() {
  QFont font(QtFamily(kFaceName));
  font.setPixelSize(kPixelHeight);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::TypeWriter);  // fixed pitch, as the face is
  return font;
}

}  // namespace console_font
