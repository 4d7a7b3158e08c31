// The one place where the names of the product's files and folders in the
// program folder are spelled. Lookups of existing files match without
// case, so the spelling here is what new files get.
#pragma once

namespace hx5::files {

inline constexpr char kMemberSettings[] = "Membercnt.cfg";

}  // namespace hx5::files
