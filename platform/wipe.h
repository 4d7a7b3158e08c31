// Secrets in memory (an operator's access code): overwritten before the
// memory is let go, in a way the compiler may not leave out.
#pragma once

#include <string.h>

#include <string>

namespace hx5 {

inline void WipeString(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace hx5
