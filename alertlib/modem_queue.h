// The modem queue file (HXAModem.DAT in the action-log folder): requests
// that could not take the modem wait there for the next modem action.
// Records of 4133 bytes: the port name (64 bytes) and the modem text (4069
// bytes), each zero-filled. Appends and takes hold the queue's own lock, so
// a request appended while the holder takes its batch is never lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hx5::alert {

struct ModemRequest {
  std::string portName;
  std::string text;
};

// Longest texts a request carries; longer ones are refused, never cut.
inline constexpr std::size_t kMaxModemPortName = 63;
inline constexpr std::size_t kMaxModemText = 4068;

class ModemQueue {
 public:
  static constexpr std::size_t kPortField = kMaxModemPortName + 1;
  static constexpr std::size_t kTextField = kMaxModemText + 1;
  static constexpr std::size_t kRecordSize = kPortField + kTextField;
  static constexpr std::size_t kRecordsPerPass = 2100;

  ModemQueue();  // HXAModem.DAT in ActionLogFolder()
  explicit ModemQueue(std::string path);

  // False when the request is over the limits or cannot be written (then
  // it is lost; the reason is in the diagnostic log).
  bool Append(const ModemRequest& request);

  struct Batch {
    std::vector<ModemRequest> requests;
    int unreadable = 0;   // partial or garbled records, skipped
    bool failed = false;  // the file could not be read or rewritten; left as it was
  };
  // Takes up to maxRecords records from the start; the records beyond them
  // stay in the file for the next take. A file left empty is deleted.
  Batch Take(std::size_t maxRecords = kRecordsPerPass);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace hx5::alert
