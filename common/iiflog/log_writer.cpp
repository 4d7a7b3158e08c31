/*
 * Stamps an event with the current time, packs it by its event code and hands the bytes to the
 * append step, whose result is the answer.
 */
#include "common/iiflog/log_writer.h"

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/iiflog/log_files.h"
#include "common/iiflog/log_record.h"

namespace hx5::iiflog {

bool WriteIifLog(int nodeKind, unsigned char event, const void* message, int value, const char* ip,
                 const char* text) {
  // Checked first, so a node kind without a file set costs no packing and appends nothing.
  if (FileSetOf(nodeKind) == nullptr) return false;
  const auto now = static_cast<std::int32_t>(std::time(nullptr));
  // Packing happens before the file lock, so writers only wait for a write.
  std::vector<std::uint8_t> record;
  if (event == kEventTelegram) {
    if (message == nullptr) return false;
    record = BuildTelegramRecord(now, message, ip);
  } else if (event >= kEventPeerStarted && event <= kEventCommRestored) {
    record = BuildPeerEventRecord(now, event, value, ip, text);
  } else {
    return false;
  }
  return AppendIifLogRecord(nodeKind, record);
}

}  // namespace hx5::iiflog
