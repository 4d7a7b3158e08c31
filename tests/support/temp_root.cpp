/*
 * Creates a temporary folder with root/ and home/ below it, points HX5_ROOT and HX5_HOME there,
 * and writes a registry file that sends the diagnostic log to diag.log beside them. The destructor
 * puts the two variables back before it deletes the folder. The environment belongs to the whole
 * process, so objects made with kSet have to end in the reverse order of their creation.
 */
#include "support/temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/diag_log_limit.h"
#include "platform/diag_log_once.h"

namespace hx5test {

namespace fs = std::filesystem;

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::string& path, std::string_view contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

TempRoot::TempRoot(Environment environment) : setEnvironment_(environment == Environment::kSet) {
  std::string pattern = (fs::temp_directory_path() / "hx5test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, hence the writable string.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  base_ = std::string(made) + "/";
  root_ = base_ + "root/";
  home_ = base_ + "home/";
  fs::create_directories(root_ + "etc/halvo-nex");
  fs::create_directories(home_);

  if (setEnvironment_) {
    // The flag keeps a variable that was set but empty apart from one that was not set. The value
    // is copied because setenv below may invalidate getenv's pointer.
    if (const char* r = getenv("HX5_ROOT")) hadRoot_ = true, savedRoot_ = r;
    if (const char* h = getenv("HX5_HOME")) hadHome_ = true, savedHome_ = h;
    setenv("HX5_ROOT", root_.c_str(), 1);
    setenv("HX5_HOME", home_.c_str(), 1);
  }

  // Keep the diagnostic log out of syslog and readable by the test.
  WriteRootFile("etc/halvo-nex/registry.ini",
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC]\nEventLogFile=" + diagLogPath() +
                    "\n");
  // A new log starts with no sender held back and no damage told.
  if (setEnvironment_) {
    hx5::ResetDiagLogLimits();
    hx5::ResetDiagLogOnce();
  }
}

TempRoot::~TempRoot() {
  if (setEnvironment_) {
    if (hadRoot_) setenv("HX5_ROOT", savedRoot_.c_str(), 1); else unsetenv("HX5_ROOT");
    if (hadHome_) setenv("HX5_HOME", savedHome_.c_str(), 1); else unsetenv("HX5_HOME");
  }
  // Still empty when mkdtemp failed, and then there is nothing to remove.
  if (!base_.empty()) {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
}

void TempRoot::WriteRootFile(std::string_view relative, std::string_view contents) const {
  WriteFileText(root_ + std::string(relative), contents);
}

void TempRoot::WriteHomeFile(std::string_view relative, std::string_view contents) const {
  WriteFileText(home_ + std::string(relative), contents);
}

std::string TempRoot::DiagLogText() const { return ReadFileText(diagLogPath()); }

}  // namespace hx5test
