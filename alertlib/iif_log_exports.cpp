// Entry points of the communication-event log.
#include <ctime>
#include <vector>

#include "alertlib/hxaact.h"
#include "alertlib/iif_log_files.h"
#include "alertlib/iif_log_huffman.h"
#include "alertlib/iif_log_record.h"
#include "alertlib/iif_log_text.h"

namespace iiflog = hx5::iiflog;

// The tree is built once per process on first use and the write lock lives
// as long as the library, so there is nothing to set up or tear down
// beyond building the tree early.
extern "C" HXAACT_EXPORT void m_ac_IFLogInit(void) { iiflog::IifLogTree(); }

extern "C" HXAACT_EXPORT void m_ac_IFLogEnd(void) {}

extern "C" HXAACT_EXPORT int m_ac_LogToText(void) {
  iiflog::ConvertAllIifLogsToText();
  return 1;
}

extern "C" HXAACT_EXPORT int m_ac_WriteLog(int nodeKind, unsigned char event, const void* message, int value,
                                           const char* ip, const char* text) {
  if (iiflog::FileSetOf(nodeKind) == nullptr) return 0;
  const auto now = static_cast<std::int32_t>(std::time(nullptr));
  // Packing happens before the file lock, so writers only wait for a write.
  std::vector<std::uint8_t> record;
  if (event == iiflog::kEventTelegram) {
    if (message == nullptr) return 0;
    record = iiflog::BuildTelegramRecord(now, message, ip);
  } else if (event >= iiflog::kEventPeerStarted && event <= iiflog::kEventCommRestored) {
    record = iiflog::BuildPeerEventRecord(now, event, value, ip, text);
  } else {
    return 0;
  }
  return iiflog::AppendIifLogRecord(nodeKind, record) ? 1 : 0;
}
