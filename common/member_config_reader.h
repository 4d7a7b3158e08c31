// Reads single values of the member settings file ("key=value" lines,
// "#" comments, a value in double quotes loses them).
#pragma once

#include <string>
#include <string_view>

namespace hx5 {

// The value of key in the file at path; empty when the file or the key is
// missing.
std::string ReadMemberConfigValue(const std::string& path, std::string_view key);

}  // namespace hx5
