// Alert texts for the console: the message and caution level of an alert
// number, read from the service's main alert customisation file in the
// program folder, and the routines that fill the file's $-variables.
#pragma once

#include <cstdint>
#include <string>

namespace hx5console {

// Caution levels of an alert text.
inline constexpr std::uint8_t kAlertNoMessage = 0;
inline constexpr std::uint8_t kAlertGreen = 1;  // also any colour name not known
inline constexpr std::uint8_t kAlertYellow = 2;
inline constexpr std::uint8_t kAlertRed = 3;
inline constexpr std::uint8_t kAlertGray = 4;

inline constexpr int kHighestAlertNumber = 1024;

// The caution level of alertNumber (0-1024) with its message text, or 0
// with an empty text when the number is out of range, the file cannot be
// read or any line before the wanted one is damaged. The file is only read.
std::uint8_t ReadAlertMsg(std::string& text, int alertNumber);

// Every "$MACHINE" and "$L-UPS" becomes name; a null name leaves the text.
void ExpandMachineMacro(std::string& text, const char* name);
// Every "$MINUTES", "$SECOND" and "$UNIT" becomes value in decimal.
void ExpandTimeMacros(std::string& text, int value);
// Every "$SEGMENT" becomes the segment number, or "全体" for 0.
void ExpandSegmentMacro(std::string& text, int segment);
// One variable of an event alert: type 1 "$MACHINE" and 6 "$L-UPS" become
// name, 2 "$MINUTES", 4 "$SECOND" and 5 "$UNIT" the value, 3 "$SEGMENT"
// the value or "全体" for 0; other types change nothing.
void ExpandAlertVariable(std::string& text, int type, int value, const std::string& name);

}  // namespace hx5console
