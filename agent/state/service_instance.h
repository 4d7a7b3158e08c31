// The named mutex that the running service holds on its root: one service
// per root, and tools that rewrite its files see whether it runs.
#pragma once

namespace hx5m {

inline constexpr char kServiceInstanceMutex[] = "HX5Daemon_C17E1494-A7DD-4d6c-AEC7-6C0036227045";

}  // namespace hx5m
