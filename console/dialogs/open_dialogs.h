// The console's open dialogs by title. The frame, when it exits, ends
// every message box titled with the product name and asks each dialog it
// knows by title to close; a dialog asked so ends as Cancel.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5console {

enum class OpenDialogKind {
  kDialog,      // asked to close (ends as Cancel)
  kMessageBox,  // ended outright at the exit
};

// The titles the frame closes at its exit, in its order.
std::vector<std::string> ExitDialogTitles();

class OpenDialogs {
 public:
  // The console's one register (the window thread's).
  static OpenDialogs& Console();

  // close: ends the dialog as Cancel. Returns the entry's id.
  int Register(std::string title, OpenDialogKind kind, std::function<void()> close);
  void Unregister(int id);

  bool IsOpen(std::string_view title) const;
  std::size_t Count() const { return entries_.size(); }

  // Ends every message box titled title; how many were ended.
  int CloseMessageBoxes(std::string_view title);
  // Asks the dialog titled title (the latest opened when several) to
  // close. False when none is open.
  bool CloseDialog(std::string_view title);
  // The exit: every message box titled with the product name, then each
  // of ExitDialogTitles().
  void CloseForExit();

 private:
  struct Entry {
    int id;
    std::string title;
    OpenDialogKind kind;
    std::function<void()> close;
  };
  bool Contains(int id) const;
  void Close(int id);

  std::vector<Entry> entries_;
  int nextId_ = 1;
};

// A dialog's place in the register while it is open.
class OpenDialogGuard {
 public:
  OpenDialogGuard(std::string title, OpenDialogKind kind, std::function<void()> close,
                  OpenDialogs& dialogs = OpenDialogs::Console());
  ~OpenDialogGuard();
  OpenDialogGuard(const OpenDialogGuard&) = delete;
  OpenDialogGuard& operator=(const OpenDialogGuard&) = delete;

 private:
  OpenDialogs& dialogs_;
  int id_;
};

}  // namespace hx5console
