/*
 * Keeps waiting requests in a file of fixed-size records, oldest first. Append adds one
 * zero-filled record at the end; Take cuts records off the front, decodes them and shortens or
 * deletes the file before it hands them out. Both do their file work under the same named mutex,
 * so a take cannot overwrite a record that is being appended. Failures go to the diagnostic log
 * and show in the return value.
 */
#include "alertlib/modem_queue.h"

#include <algorithm>

#include "alertlib/action_frame.h"
#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/named_mutex.h"

namespace hx5::alert {

namespace {

constexpr char kQueueLockName[] = "HXA Modem Queue";

// A field written by Append always ends in a zero byte; one that does not
// was not written by us.
bool ReadField(const char* field, std::size_t size, std::string* text) {
  const std::size_t length = cp932::FieldLength(field, size);
  if (length >= size) return false;
  text->assign(field, length);
  return true;
}

}  // namespace

ModemQueue::ModemQueue() : ModemQueue(NativePath(ActionLogFolder() + files::kModemQueue)) {}

ModemQueue::ModemQueue(std::string path) : path_(std::move(path)) {}

bool ModemQueue::Append(const ModemRequest& request) {
  // Each limit is one byte below its field, so the zero fill always leaves a terminator, which
  // ReadField insists on: a port name of 63 bytes has its zero in byte 63 of the 64-byte field.
  if (request.portName.size() > kMaxModemPortName || request.text.size() > kMaxModemText) {
    DiagLogf(Severity::kError, "modem request not queued: port name of %zu or text of %zu bytes",
             request.portName.size(), request.text.size());
    return false;
  }
  std::string record(kRecordSize, '\0');
  record.replace(0, request.portName.size(), request.portName);
  record.replace(kPortField, request.text.size(), request.text);

  NamedMutex lock(kQueueLockName);
  // Declared after the mutex object so that it is destroyed first, while that object still exists.
  NamedMutexLock held(lock);
  if (!held.held()) {
    DiagLogf(Severity::kError, "modem queue lock cannot be taken; request for %s lost",
             request.portName.c_str());
    return false;
  }
  const filestore::Status status = filestore::Append(path_, record.data(), record.size());
  if (status != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "modem queue %s cannot be appended to: %s; request for %s lost",
             path_.c_str(), filestore::StatusText(status), request.portName.c_str());
    return false;
  }
  return true;
}

ModemQueue::Batch ModemQueue::Take(std::size_t maxRecords) {
  Batch batch;
  NamedMutex lock(kQueueLockName);
  NamedMutexLock held(lock);
  if (!held.held()) {
    DiagLog(Severity::kError, "modem queue lock cannot be taken; queued requests wait");
    batch.failed = true;
    return batch;
  }

  std::string content;
  filestore::Status status = filestore::ReadAll(path_, &content);
  // No file is the normal state of an empty queue, so the batch is empty but not failed.
  if (status == filestore::Status::kFileNotFound || status == filestore::Status::kPathNotFound) {
    return batch;
  }
  if (status != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "modem queue %s cannot be read: %s", path_.c_str(),
             filestore::StatusText(status));
    batch.failed = true;
    return batch;
  }

  const std::size_t whole = content.size() / kRecordSize;
  // With 2101 whole records and the default limit, taken is 2100 and end is 2100 * 4133 = 8679300,
  // so one record stays behind.
  const std::size_t taken = std::min(whole, maxRecords);
  std::size_t end = taken * kRecordSize;
  std::vector<ModemRequest> requests;
  requests.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    const char* record = content.data() + i * kRecordSize;
    ModemRequest request;
    if (ReadField(record, kPortField, &request.portName) &&
        ReadField(record + kPortField, kTextField, &request.text)) {
      requests.push_back(std::move(request));
    } else {
      DiagLogf(Severity::kError, "modem queue %s: record %zu is garbled; skipped", path_.c_str(),
               i + 1);
      // A garbled record still lies before end and leaves the file with the others; otherwise it
      // would be met again on every take.
      ++batch.unreadable;
    }
  }
  // A partial tail is dropped only when no whole record stays before it. A file of 8366 bytes
  // gives two requests and a tail of 100 bytes, counted as one unreadable record.
  if (taken == whole && end < content.size()) {
    // Only the last record can be cut short (an append that did not finish).
    DiagLogf(Severity::kError, "modem queue %s ends in a partial record of %zu bytes; skipped",
             path_.c_str(), content.size() - end);
    ++batch.unreadable;
    end = content.size();
  }

  status = end == content.size()
               ? filestore::Delete(path_)
               : filestore::Rewrite(path_, content.data() + end, content.size() - end);
  if (status != filestore::Status::kOk && status != filestore::Status::kFileNotFound) {
    // Carrying the records out while they stay in the file would repeat them.
    DiagLogf(Severity::kError, "modem queue %s cannot be rewritten: %s; queued requests wait",
             path_.c_str(), filestore::StatusText(status));
    // A fresh batch also drops the unreadable count, because those records are still in the file
    // and will be counted by a later take.
    return Batch{{}, 0, true};
  }
  batch.requests = std::move(requests);
  return batch;
}

}  // namespace hx5::alert
