// Readable text of the communication-event log: each generation's records
// written as Shift-JIS lines with CR LF into the generation's .TXT. The
// .LOG is only read.
#pragma once

#include <cstdint>
#include <string>

#include "common/iiflog/log_record.h"

namespace hx5::iiflog {

// The short name of a node kind, or "??? <decimal code>".
std::string NodeKindName(std::int32_t kind);

// The lines of one record, local time in the first line.
std::string FormatIifLogEntry(const IifLogEntry& entry);

// Rewrites generation n's .TXT of the node kind's set from its .LOG.
// A missing .LOG leaves the .TXT alone. A damaged or cut record ends the
// text after the records before it and is reported to the diagnostic log.
// True when every record was converted.
bool ConvertIifLogToText(int nodeKind, int generation);

// Every generation of the sets M, K and D, in that order.
void ConvertAllIifLogsToText();

}  // namespace hx5::iiflog
