// A system root and a program folder in a fresh temporary folder, set as
// HX5_ROOT and HX5_HOME for the life of the object and removed afterwards.
// The diagnostic log goes to a file inside it, with no sender held back by
// the limit of lines caused by outside input.
#pragma once

#include <string>
#include <string_view>

namespace hx5test {

class TempRoot {
 public:
  // kLeave: the folders of one PC among several, whose processes get
  // them in their own environment; the test's stays as it is.
  enum class Environment { kSet, kLeave };
  explicit TempRoot(Environment environment = Environment::kSet);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& base() const { return base_; }  // the temporary folder, ends with "/"
  const std::string& root() const { return root_; }  // HX5_ROOT, ends with "/"
  const std::string& home() const { return home_; }  // HX5_HOME, ends with "/"

  // Writes a file below the root or the program folder (folders created).
  void WriteRootFile(std::string_view relative, std::string_view contents) const;
  void WriteHomeFile(std::string_view relative, std::string_view contents) const;

  // The diagnostic log written so far (UTF-8).
  std::string DiagLogText() const;
  std::string diagLogPath() const { return base_ + "diag.log"; }

 private:
  std::string base_, root_, home_;
  std::string savedRoot_, savedHome_;
  bool setEnvironment_ = true;
  bool hadRoot_ = false, hadHome_ = false;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Writes a whole file, creating its folders.
void WriteFileText(const std::string& path, std::string_view contents);

}  // namespace hx5test
