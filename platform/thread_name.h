// Names of the process's threads as ps, top and /proc show them, so that
// the cost of each can be told apart.
#pragma once

#include <string_view>

namespace hx5 {

// Names the calling thread; the kernel keeps the first 15 bytes.
void NameCurrentThread(std::string_view name);

}  // namespace hx5
