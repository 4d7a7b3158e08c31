// Entry points of the communication-event log.
#include "alertlib/hxaact.h"
#include "common/iiflog/huffman.h"
#include "common/iiflog/log_text.h"
#include "common/iiflog/log_writer.h"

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
  return iiflog::WriteIifLog(nodeKind, event, message, value, ip, text) ? 1 : 0;
}
