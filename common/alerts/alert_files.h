// The five alert files of a set: the main file with one definition per
// event code, and the command, e-mail, modem and network-message files
// with the actions that are switched on. Four sets exist (variants); the
// definition files (.DEF) are only read, the customisation files (.CFG)
// are written by the save.
//
// Lines end in LF when written; CR LF is read as well. A line with the
// wrong field count or an event code that is not a decimal number 0-1023
// is skipped with a log line naming file and line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/alerts/alert_entry.h"

namespace hx5::alerts {

enum FileVariant : int {
  kCustomisation = 0,
  kDefinition = 1,
  kCustomisationType3 = 2,
  kDefinitionType3 = 3,
  kKeepPaths = 4,  // the paths of the last load
};

struct AlertFilePaths {
  std::string main, command, email, modem, broadcast;
  bool operator==(const AlertFilePaths&) const = default;
};

// The program folder followed by the variant's file names; nullopt for
// kKeepPaths and any value outside the table.
std::optional<AlertFilePaths> FilePathsOf(int variant);

using AlertEntryMap = std::map<std::uint16_t, CHx5mAlertEntry>;

// Reads the five files into a new map: false when any of them cannot be
// read (entries then says nothing). Each such file gets a log line and,
// when unreadable is given, its path there.
bool ReadAlertFiles(const AlertFilePaths& paths, AlertEntryMap& entries,
                    std::vector<std::string>* unreadable = nullptr);

// Rewrites the five files from the entries, in ascending code order, each
// through a temporary file, so a failed write leaves that file's old
// content whole. False, with a log line, at the first file that fails;
// files written before it stay.
bool WriteAlertFiles(const AlertFilePaths& paths, const AlertEntryMap& entries);

// A port field "COM12": every "COM" removed and the rest read as a number
// (0 when it does not start with digits).
int ParsePortText(std::string_view text);

// The message text as the main file carries it in its unquoted field: an
// ASCII comma becomes the full-width "，" and a double quote the full-width
// "＂", so neither breaks the line for the readers; CR and LF become blanks.
std::string MainFileMessageText(std::string_view text);

}  // namespace hx5::alerts
