/*
 * Keeps the open dialogs in the order they were registered, each with a title, a kind and a
 * callback that ends it. A guard adds the entry and takes it out again when destroyed. Closing
 * only runs the callback; the entry goes when its owner unregisters it, which may happen inside
 * that callback.
 */
#include "console/dialogs/open_dialogs.h"

#include <algorithm>

#include "console/dialogs/captions.h"

namespace hx5console {

std::vector<std::string> ExitDialogTitles() {
  return {console_caption::kProgress,   console_caption::kAbout,           console_caption::kProductNameBlank,
          console_caption::kSerialPort, console_caption::kProperty,        console_caption::kEquipmentWizard,
          console_caption::kDomainWizard};
}

OpenDialogs& OpenDialogs::Console() {
  static OpenDialogs dialogs;
  return dialogs;
}

int OpenDialogs::Register(std::string title, OpenDialogKind kind, std::function<void()> close) {
  // Ids count up and are not handed out again on Unregister, so an id held across a close cannot
  // come to mean a newer dialog.
  const int id = nextId_++;
  entries_.push_back(Entry{id, std::move(title), kind, std::move(close)});
  return id;
}

void OpenDialogs::Unregister(int id) {
  std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

bool OpenDialogs::IsOpen(std::string_view title) const {
  return std::any_of(entries_.begin(), entries_.end(), [title](const Entry& entry) { return entry.title == title; });
}

bool OpenDialogs::Contains(int id) const {
  return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
}

// A dialog that ends may leave the register, or open another, from
// within its close: the entry is looked up again each time.
void OpenDialogs::Close(int id) {
  for (const Entry& entry : entries_) {
    if (entry.id != id) continue;
    // A copy, because the callback may erase its own entry and would otherwise destroy the
    // function while it runs. The loop must not go on afterwards either, as entries_ may have
    // changed under it.
    const std::function<void()> close = entry.close;
    if (close) close();
    return;
  }
}

int OpenDialogs::CloseMessageBoxes(std::string_view title) {
  // Ids are gathered before anything is closed, since closing can change entries_. With boxes 3
  // and 5, if ending 3 also removes 5, Contains(5) is false and the result is 1.
  std::vector<int> ids;
  for (const Entry& entry : entries_) {
    if (entry.kind == OpenDialogKind::kMessageBox && entry.title == title) ids.push_back(entry.id);
  }
  int closed = 0;
  for (int id : ids) {
    if (!Contains(id)) continue;
    Close(id);
    ++closed;
  }
  return closed;
}

bool OpenDialogs::CloseDialog(std::string_view title) {
  // Searches from the newest entry back, and returns straight after Close because the iterator may
  // no longer be valid.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->kind == OpenDialogKind::kDialog && entry->title == title) {
      Close(entry->id);
      return true;
    }
  }
  return false;
}

void OpenDialogs::CloseForExit() {
  CloseMessageBoxes(console_caption::kProductName);
  for (const std::string& title : ExitDialogTitles()) CloseDialog(title);
}

OpenDialogGuard::OpenDialogGuard(std::string title, OpenDialogKind kind, std::function<void()> close,
                                 OpenDialogs& dialogs)
    : dialogs_(dialogs), id_(dialogs.Register(std::move(title), kind, std::move(close))) {}

OpenDialogGuard::~OpenDialogGuard() { dialogs_.Unregister(id_); }

}  // namespace hx5console
