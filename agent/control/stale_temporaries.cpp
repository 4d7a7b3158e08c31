/*
 * Builds the list of data files that are rewritten in the program folder and passes it to the file
 * store, which deletes their leftover temporaries and returns the names to log.
 */
#include "agent/control/stale_temporaries.h"

#include "common/file_names.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"

std::vector<std::string> RewrittenProgramFolderFiles() {
  namespace f = hx5::files;
  const std::vector<std::string> records = {
      f::kConfigRecord, f::kDeviceTable, f::kSegmentData, f::kGroupRecord, f::kModelRecord, f::kRecycleInfo,
  };
  // A copy, because the loop below appends to names while walking records; growing the vector
  // being walked would invalidate its iterators.
  std::vector<std::string> names = records;
  // A damaged record is kept as "<name>.bad" by the same writer.
  for (const std::string& record : records) names.push_back(record + ".bad");
  // These thirteen go in without a ".bad" twin; with the six records and their six copies the list
  // has 25 names.
  for (const char* name : {f::kAlertMainCustom, f::kAlertCommandCustom, f::kAlertEmailCustom,
                           f::kAlertModemCustom, f::kAlertBroadcastCustom, f::kAlertMainCustomType3,
                           f::kMemberSettings, f::kBroadcastList, f::kModemQueue, f::kModemLogRewrite,
                           f::kBcastLogRewrite, f::kEmailLogRewrite, f::kCommandLogRewrite}) {
    names.emplace_back(name);
  }
  return names;
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  for (const std::string& name : hx5::filestore::RemoveStaleTemporaries(folder, RewrittenProgramFolderFiles())) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: %s, left by an interrupted rewrite, is removed", name.c_str());
  }
}
