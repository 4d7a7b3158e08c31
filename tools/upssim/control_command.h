// Scripted changes to the simulated UPS, one text command each:
//
//   alarm N on|off          meter N VALUE          outlet N STATE
//   metermap N BYTE
//   battery HEX...          status HEX...          limits OFFSET HEX...
//   model TEXT              rating CODE [VALUE]    modelvalue N
//   offer RATE...           commands HEX...        blocksize N
//   refuse CMD [STATUS]     accept CMD             silent CMD|all on|off
//   wrongtype CMD TYPE|off  badchecksum CMD [N]    repeatblock CMD [N]
//   stray [HEX...]
//
// Numbers are decimal or 0x-prefixed hex; HEX bytes are two digits each.
#pragma once

#include <string>

#include "tools/upssim/ups_model.h"

namespace upssim {

// Empty on success, else what was wrong with the command (nothing changed).
std::string ApplyControl(UpsModel& ups, const std::string& line);

}  // namespace upssim
