// Which level a device node takes and which tree picture a node shows, as
// tables by node kind and state (NodeState: 10 alarm, 11 caution, 20
// stopped by power failure, 21 operation stopped, 31 communication
// stopped, anything else normal).
#pragma once

#include <cstdint>

namespace hx5console {

// The node level of a connected device of the given kind (12 -> 8,
// 13 -> 9, 14 -> 11, 18 -> 12, any other -> 10).
std::uint32_t DeviceNodeLevel(int deviceKind);

// The index in the tree's image list of a node of level 4-12 in the given
// state; deviceKind counts for devices (levels 8-12) only. -1 for levels
// the tree does not show.
int TreeImageIndex(std::uint32_t level, int state, int deviceKind = 0);

}  // namespace hx5console
