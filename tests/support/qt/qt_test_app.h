// Every test program of the window checks runs one QApplication on the
// offscreen platform, with a session bus address that leads nowhere so no
// test reaches the real desktop. Linking qt_test_app.cpp sets it up.
#pragma once

#include <QString>

#include <string>

namespace hx5test {

// Shift-JIS text of a Qt string, to compare with the library's texts.
std::string Cp932(const QString& text);

// Where tests leave pictures for a reviewer: HX5_RENDERINGS_DIR, else
// renderings/console beside the build's bin folder; empty when neither is
// known.
QString RenderingsDir();

}  // namespace hx5test
