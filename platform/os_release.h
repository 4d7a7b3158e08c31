// os-release files (etc/os-release, usr/lib/os-release): KEY=value lines in
// shell form, as the distributions write them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hx5 {

// Key to value, both UTF-8 as in the file.
using OsReleaseValues = std::map<std::string, std::string, std::less<>>;

// Parses the text of an os-release file. Blank lines and '#' comments are
// skipped. A value may be unquoted, in single quotes, or in double quotes
// with backslash escapes; a later assignment of a key wins. Garbled lines
// are skipped and reported to the diagnostic log under sourceName.
OsReleaseValues ParseOsRelease(std::string_view contents, std::string_view sourceName);

// Reads and parses the file; nullopt when there is no readable file.
std::optional<OsReleaseValues> ReadOsRelease(const std::string& path);

}  // namespace hx5
