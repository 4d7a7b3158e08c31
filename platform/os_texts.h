// The operating-system texts the service reports in its node information.
#pragma once

namespace hx5 {

// Full OS text (at most 24 bytes and NUL; callers pass 52-byte buffers) and
// short OS name (at most 47 bytes and NUL), both Shift-JIS. Either pointer
// may be null. Read anew on every call.
void GetOsTextFields(char* full, char* shortName);

}  // namespace hx5
