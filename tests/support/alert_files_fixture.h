// Alert file sets in a test's program folder: the five files of the
// customisation (.CFG) or the definition (.DEF), Shift-JIS as the test's
// literals are.
#pragma once

#include <string>
#include <string_view>

#include "common/file_names.h"
#include "support/temp_root.h"

namespace hx5test {

struct AlertFileSet {
  std::string main, command, email, modem, broadcast;
};

inline void WriteAlertFiles(const TempRoot& root, const AlertFileSet& set, bool definition = false) {
  namespace f = hx5::files;
  root.WriteHomeFile(definition ? f::kAlertMainDefinition : f::kAlertMainCustom, set.main);
  root.WriteHomeFile(definition ? f::kAlertCommandDefinition : f::kAlertCommandCustom, set.command);
  root.WriteHomeFile(definition ? f::kAlertEmailDefinition : f::kAlertEmailCustom, set.email);
  root.WriteHomeFile(definition ? f::kAlertModemDefinition : f::kAlertModemCustom, set.modem);
  root.WriteHomeFile(definition ? f::kAlertBroadcastDefinition : f::kAlertBroadcastCustom, set.broadcast);
}

// A main-file line of 13 fields with the usual words.
inline std::string MainLine(int code, std::string_view category, std::string_view level, std::string_view kind,
                            std::string_view colour, std::string_view text, int delay = 0,
                            std::string_view display = "Normal") {
  return std::to_string(code) + "," + std::string(category) + "," + std::string(level) + "," + std::string(kind) +
         "," + std::string(colour) + "," + std::string(text) + ",Non,Non,Non,Non," + std::to_string(delay) + "," +
         std::string(display) + ",HXANTLOG_" + std::to_string(code) + "\n";
}

}  // namespace hx5test
