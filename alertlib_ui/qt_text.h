// Shift-JIS text on its way into Qt and back. QString reads narrow text as
// UTF-8, so everything passes through the code page 932 module.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace hx5ui {

inline QString QtText(std::string_view cp932) {
  const std::string utf8 = hx5::cp932::ToUtf8(cp932);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string Cp932Text(const QString& text) { return hx5::cp932::FromUtf8(text.toStdString()); }

}  // namespace hx5ui
