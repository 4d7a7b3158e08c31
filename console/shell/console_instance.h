// One console per desktop user. Its lock and its named-window socket live
// in the user's runtime folder ("run/user/<uid>/hx5console/" under the
// root); that folder must exist, belong to the user and be closed to
// others, or another user could hold the lock or stand in for the window.
#pragma once

#include <memory>
#include <string>

#include "platform/named_mutex.h"

namespace hx5console {

// The single-instance mutex and the main window's name on the session bus.
inline constexpr char kInstanceName[] = "HX5Console";

class ConsoleInstance {
 public:
  enum class Claim {
    kFirst,         // this process is the console; the lock is held
    kAnotherRuns,   // another console of this user holds the lock
    kUnsafeFolder,  // the runtime folder is missing, foreign or open (logged)
  };

  // The folder of uid's console (RootPath("run/user/<uid>/hx5console/")).
  static std::string FolderOf(unsigned uid);

  explicit ConsoleInstance(std::string folder = FolderOf(CurrentUser()));

  Claim TryClaim();
  const std::string& folder() const { return folder_; }

 private:
  static unsigned CurrentUser();
  bool RuntimeFolderIsSafe() const;

  std::string folder_;
  std::unique_ptr<hx5::NamedMutex> mutex_;
};

}  // namespace hx5console
