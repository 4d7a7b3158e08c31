// Files whose writes fail: the log gets one line when a file's writes
// start failing (with the cause: "no space left on device", ...), one
// when the cause changes and one when the file is written again, not a
// line per failed write. A disk that stays full while a record is saved
// every few seconds must not fill the log in its turn.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_store.h"

namespace hx5::filestore {

// Tells the outcome of a write of path; answers status == kOk.
bool NoteWriteOutcome(const std::string& path, Status status);

// Files that fail at most at a time; beyond it each failure is logged.
inline constexpr std::size_t kFailingFilesKept = 256;

// Forgets every failing file (tests).
void ForgetWriteFailures();

}  // namespace hx5::filestore
