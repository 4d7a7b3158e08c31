// Command lines of the command action, written as on Windows and split by
// the process layer with the Windows rules (platform/process.h). Macro
// values come from texts an operator can edit and are spliced into the
// line: each must stay inside the argument where its macro stands, so the
// line is split first, every word expanded on its own, and the words
// joined again with the quoting those rules read back as the same words.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5::alerts {

// A word quoted so that SplitCommandLine gives it back as one argument.
std::string QuoteArgument(std::string_view word);

// The program name and the arguments as one line; the program name has no
// escapes, so a double quote in it is dropped.
std::string JoinCommandLine(const std::vector<std::string>& words);

// The line with expand applied to each of its words.
std::string ExpandCommandLine(std::string_view line, const std::function<std::string(std::string_view)>& expand);

}  // namespace hx5::alerts
