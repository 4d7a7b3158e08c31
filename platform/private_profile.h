// Private-profile (INI) files with the semantics the programs were written
// for: names without case, blanks trimmed, the file created on the first
// write, a null name or value deletes, other lines and CR LF kept. Every
// write rewrites the file atomically.
#pragma once

#include <cstdint>
#include <string>

namespace hx5 {

// Copies the value (or def when missing; surrounding double quotes removed)
// into out, cut to size - 1 bytes at a character boundary and NUL-ended.
// A null section lists the section names, a null name the section's value
// names, each NUL-ended with one more NUL at the end. Returns the number of
// bytes copied, not counting the final NUL.
std::uint32_t GetPrivateProfileString(const char* section, const char* name, const char* def,
                                      char* out, std::uint32_t size, const std::string& file);

// The value read as a decimal number (leading digits only, optional sign);
// def when missing.
std::uint32_t GetPrivateProfileInt(const char* section, const char* name, int def,
                                   const std::string& file);

// Sets a value; a null value removes the name, a null name removes the
// section. False when the file cannot be written.
bool WritePrivateProfileString(const char* section, const char* name, const char* value,
                               const std::string& file);

}  // namespace hx5
