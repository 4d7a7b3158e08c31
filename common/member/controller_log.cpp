/*
 * Puts the local time in front of a decision's text and appends the result to the log as one
 * finished line. A failed append goes to the diagnostic log and not back to the caller, so logging
 * cannot stop a run.
 */
#include "common/member/controller_log.h"

#include <cstdio>

#include "common/file_names.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/time_source.h"

namespace hx5::member {

std::string ControllerLogTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%2d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void AppendControllerLogLine(const std::string& folder, std::string_view text) {
  std::string line = ControllerLogTime(hx5::CurrentTime());
  line += ' ';
  line += text;
  line += "\r\n";
  std::string path = folder;
  // A folder with or without a final slash gives the same path; an empty one leaves the bare file
  // name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += hx5::files::kControllerLog;
  const hx5::filestore::Status status = hx5::filestore::Append(path, line.data(), line.size());
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kWarning, "%s: cannot append to %s (%s); line lost: %s",
                  hx5::files::kControllerLog, path.c_str(), hx5::filestore::StatusText(status),
                  std::string(text).c_str());
  }
}

}  // namespace hx5::member
