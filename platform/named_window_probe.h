// Whether a program that owns a named window runs: its session-bus socket
// (platform/session_bus.h) exists and someone listens on it. Nothing is
// sent to the window.
#pragma once

#include <string>
#include <string_view>

namespace hx5 {

// The window's socket in folder takes datagrams.
bool IsNamedWindowListening(std::string_view windowName, const std::string& folder);
// ... in the service's bus folder or in any desktop user's runtime folder
// of a program ("run/user/<uid>/<program>/" under the root).
bool IsNamedWindowPresent(std::string_view windowName);

}  // namespace hx5
