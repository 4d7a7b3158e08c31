// Reads an action log back as its texts, oldest first, without stamps.
#pragma once

#include <string>
#include <vector>

namespace hx5test {

inline constexpr char kActionSeparator[] = "--------------------------------------------------";

// A text that holds line ends of its own stays one entry: an entry ends
// only where the next stamp begins.
std::vector<std::string> ActionLogTexts(const std::string& logPath);

}  // namespace hx5test
