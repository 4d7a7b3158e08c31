/*
 * Checks a folder of alert definitions plus an alarm map, and installs it into the program folder.
 * The check reads each file, then has the program's own alert and alarm loaders parse them,
 * stopping at the first failure. Installing does not run that check, so a caller who wants both
 * must call it first. It works in two passes: shipped files are copied to the program folder, then
 * customisation files are made there from those copies. Failures are reported as one line of text
 * in the caller's problem string.
 */
#include "tools/hx5data/shipped_alert_files.h"

#include <sys/stat.h>

#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace hx5data {

namespace {

namespace fs = hx5::filestore;
namespace names = hx5::files;

// Both members are bare file names, joined to the program folder when used. Each definition must
// also be in ShippedAlertFileNames, because the second install pass reads it from where the first
// pass put it.
struct CustomisationSource {
  const char* custom;
  const char* definition;
};

// Each customisation file and the definition it is made from. The action
// files are shared by both main files.
constexpr CustomisationSource kCustomisations[] = {
    {names::kAlertMainCustom, names::kAlertMainDefinition},
    {names::kAlertMainCustomType3, names::kAlertMainDefinitionType3},
    {names::kAlertCommandCustom, names::kAlertCommandDefinition},
    {names::kAlertEmailCustom, names::kAlertEmailDefinition},
    {names::kAlertModemCustom, names::kAlertModemDefinition},
    {names::kAlertBroadcastCustom, names::kAlertBroadcastDefinition},
};

// "alerts" becomes "alerts/", and "alerts/" is unchanged. Empty text stays empty, so file names
// then resolve against the current directory rather than the root.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Any stat failure counts as absent, not just a missing file; a directory of that name counts as
// present.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(hx5::NativePath(path).c_str(), &st) == 0;
}

bool Read(const std::string& path, std::string* contents, std::string* problem) {
  const fs::Status status = fs::ReadAll(hx5::NativePath(path), contents);
  if (status == fs::Status::kOk) return true;
  *problem = path + " cannot be read (" + fs::StatusText(status) + ")";
  return false;
}

bool Write(const std::string& path, const std::string& contents, std::string* problem) {
  const fs::Status status = fs::Rewrite(hx5::NativePath(path), contents.data(), contents.size());
  if (status == fs::Status::kOk) return true;
  *problem = path + " cannot be written (" + fs::StatusText(status) + ")";
  return false;
}

// The main file is parsed together with the four shared action files, but the problem text names
// only the main file, whichever of them made the load fail.
bool DefinesEvents(const std::string& folder, const char* main, std::string* problem) {
  const hx5::alerts::AlertFilePaths paths{folder + main, folder + names::kAlertCommandDefinition,
                                          folder + names::kAlertEmailDefinition,
                                          folder + names::kAlertModemDefinition,
                                          folder + names::kAlertBroadcastDefinition};
  hx5::alerts::AlertEntryMap entries;
  if (hx5::alerts::ReadAlertFiles(paths, entries) && !entries.empty()) return true;
  *problem = folder + main + " defines no event";
  return false;
}

bool MapsAlarms(const std::string& folder, std::string* problem) {
  const std::string path = folder + names::kAlarmMap;
  CHx5mAlarmTables tables;
  const CHx5mAlertManager noDefinitions;
  bool mapped = false;
  if (tables.LoadAlarmMap(noDefinitions, hx5::NativePath(path))) {
    // Event number 0 counts as mapped; only negative results mean no event. One mapped alarm among
    // the 256 is enough, and the loop stops there.
    for (int alarm = 0; alarm < 256 && !mapped; ++alarm) mapped = tables.GetAlarmOccurEvent(alarm) >= 0;
  }
  if (!mapped) *problem = path + " is not an alarm map that maps alarms";
  return mapped;
}

}  // namespace

// A program at /opt/hx5/tool gives /opt/hx5/alerts/. A path without a slash gives the relative
// folder alerts/.
std::string DefaultShippedAlertFolder() {
  const std::string self = hx5::ExecutablePath();
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string("alerts/") : self.substr(0, slash + 1) + "alerts/";
}

const std::vector<std::string>& ShippedAlertFileNames() {
  static const std::vector<std::string> files = {
      names::kAlertMainDefinition,  names::kAlertCommandDefinition,    names::kAlertEmailDefinition,
      names::kAlertModemDefinition, names::kAlertBroadcastDefinition, names::kAlertMainDefinitionType3,
      names::kAlarmMap};
  return files;
}

bool CheckShippedAlertFiles(const std::string& folderText, std::string* problem) {
  const std::string folder = WithSlash(folderText);
  std::string contents;
  for (const std::string& name : ShippedAlertFileNames()) {
    if (!Read(folder + name, &contents, problem)) return false;
  }
  return DefinesEvents(folder, names::kAlertMainDefinition, problem) &&
         DefinesEvents(folder, names::kAlertMainDefinitionType3, problem) && MapsAlarms(folder, problem);
}

// The replace flag protects customisations only: definitions and the alarm map are overwritten
// either way. Nothing is rolled back on failure, so files written before it stay in place.
AlertFilesOutcome InstallShippedAlertFiles(const std::string& folderText, bool replace) {
  const std::string folder = WithSlash(folderText);
  const std::string home = GetProgramFolder();
  AlertFilesOutcome outcome;
  std::string contents;
  for (const std::string& name : ShippedAlertFileNames()) {
    if (!Read(folder + name, &contents, &outcome.problem) || !Write(home + name, contents, &outcome.problem)) {
      outcome.ok = false;
      return outcome;
    }
  }
  // The shipped definitions are in the form the save writes, so a copy is
  // the customisation an untouched installation has.
  for (const CustomisationSource& file : kCustomisations) {
    // A kept file is neither read nor compared with its new definition.
    if (!replace && Exists(home + file.custom)) {
      outcome.kept.push_back(file.custom);
      continue;
    }
    if (!Read(home + file.definition, &contents, &outcome.problem) ||
        !Write(home + file.custom, contents, &outcome.problem)) {
      outcome.ok = false;
      return outcome;
    }
    outcome.made.push_back(file.custom);
  }
  return outcome;
}

}  // namespace hx5data
