/*
 * Registers a test environment that creates the QApplication before the first test and deletes it
 * after the last. The platform and bus variables are set first, since Qt reads them as it starts.
 */
#include "support/qt/qt_test_app.h"

#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/cp932.h"

namespace hx5test {

namespace {

class QtApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hx5test-session-bus");
    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "hx5test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // Dialogs come and go with no main window; that must not end a loop.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Runs during static initialisation, before main starts the tests; googletest takes ownership of
// the environment.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

std::string Cp932(const QString& text) { return hx5::cp932::FromUtf8(text.toStdString()); }

QString RenderingsDir() {
  if (const char* dir = std::getenv("HX5_RENDERINGS_DIR")) return QString::fromLocal8Bit(dir);
  if (const char* bin = std::getenv("HX5_BIN_DIR")) return QString::fromLocal8Bit(bin) + "/../renderings/console";
  return {};
}

}  // namespace hx5test
