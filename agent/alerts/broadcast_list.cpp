/*
 * Builds the destination list from four sources, writes it to a file and passes it to the alert
 * manager. The order of the steps in RefreshBroadcastList fixes the order of the list, because a
 * name keeps the place of its first mention. A settings file that cannot be read or a list file
 * that cannot be written ends the refresh before the manager is touched.
 */
#include "agent/alerts/broadcast_list.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/alerts/net_computer_list.h"
#include "common/alerts/alert_entry.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/alerts/text_lines.h"
#include "common/field_tokenizer.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

namespace fs = hx5::filestore;

// The vector keeps the order of arrival and the set finds repeats. Names are compared byte for
// byte, so two spellings that differ in case are two entries.
class DestinationList {
 public:
  DestinationList() { names_.emplace_back(CHx5mAlertManager::kLoggedOnComputers); }

  // Entry 0 is not among the names looked up.
  void Add(const std::string& name) {
    // insert both tests and records the name: second is true only the first time.
    if (!name.empty() && seen_.insert(name).second) names_.push_back(name);
  }

  // Not const, so that the refresh can move the finished list out.
  std::vector<std::string>& Names() { return names_; }

 private:
  std::vector<std::string> names_;
  std::set<std::string> seen_;
};

// The names of HX5Bcast.CFG: each line that is one field. False when the
// file is there but cannot be read.
bool AddSettingsNames(DestinationList& list) {
  const std::string path = hx5::NativePath(GetProgramFolder() + hx5::files::kBroadcastSettings);
  std::string contents;
  const fs::Status status = fs::ReadAll(path, &contents);
  // A missing file just adds no names; any other failure stops the refresh, so that a passing read
  // error does not shorten the list.
  if (status == fs::Status::kFileNotFound || status == fs::Status::kPathNotFound) return true;
  if (status != fs::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "%s cannot be read (%s); destination list not refreshed", path.c_str(),
                  fs::StatusText(status));
    return false;
  }
  CHx5mFieldTokenizer tokenizer(" \n");
  hx5::alerts::ForEachLine(contents, false, [&](int, std::string_view line) {
    if (tokenizer.Split(line) == 1) list.Add(tokenizer.GetAt(0));
  });
  return true;
}

void AddAlertTargets(DestinationList& list, const CHx5mAlertManager& manager) {
  for (int code = 0; code < hx5::alerts::kEventCodeCount; ++code) {
    const CHx5mAlertManager::BroadcastAction broadcast = manager.GetBroadcast(code);
    // Mode 0 is sent to the logged-on computers, which entry 0 already covers, so it has no target
    // worth listing; 0xFFFF is left out as well.
    if (broadcast.flag != 0 && broadcast.mode != 0 && broadcast.mode != 0xFFFF) list.Add(broadcast.target);
  }
}

bool WriteListFile(const std::vector<std::string>& names) {
  std::string text;
  // One line per entry, numbered from 0: a name SRV in second place gives 1,"SRV".
  for (std::size_t i = 0; i < names.size(); ++i) text += std::to_string(i) + ",\"" + names[i] + "\"\n";
  const std::string path = hx5::NativePath(GetProgramFolder() + hx5::files::kBroadcastList);
  const fs::Status status = fs::Rewrite(path, text.data(), text.size());
  if (status == fs::Status::kOk) return true;
  hx5::DiagLogf(hx5::Severity::kError, "%s cannot be written (%s); destination list not refreshed", path.c_str(),
                fs::StatusText(status));
  return false;
}

}  // namespace

int RefreshBroadcastList(CHx5mAlertManager& manager) {
  return RefreshBroadcastList(manager, hx5::CurrentNetNeighbourhood());
}

int RefreshBroadcastList(CHx5mAlertManager& manager, hx5::NetNeighbourhood& network) {
  DestinationList list;
  if (!AddSettingsNames(list)) return 0;
  AddAlertTargets(list, manager);
  CHx5mNetComputerList neighbourhood(1, &network);
  neighbourhood.Refresh();
  for (const std::string& domain : neighbourhood.Domains()) list.Add(domain);

  if (!WriteListFile(list.Names())) return 0;
  // Counted before the move below, which takes the names out of the list.
  const int count = static_cast<int>(list.Names().size());
  return manager.SetBroadcastDestinations(std::move(list.Names())) ? count : 0;
}

int RefreshLiveBroadcastList() {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  return manager ? RefreshBroadcastList(*manager) : 0;
}
