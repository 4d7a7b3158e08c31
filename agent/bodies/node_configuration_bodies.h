// The console's node-configuration inquiry (210), relayed to the node it
// names and its answer passed back to the console; the control's state
// (213) and the console's cancel (214); and what the control answers the
// setup tools' controller search (229) and a member's controller query
// (230) with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class CHx5mTelegram;
class CHx5mTelegramOfId;

namespace hx5m {

void RegisterNodeConfigurationBodies();

inline constexpr std::size_t kNodeRecordSize = 180;

// The controller node record of the search reply (at least 180 bytes).
void FillControllerNodeRecord(std::span<std::uint8_t> payload);
// A new 229 with the node record, result 0, addressed to where the search
// came from (its UDP source) and naming this PC by its installation
// identity when the search was addressed to one (or to nobody on a PC not
// known by a fixed address), else by its identification text.
std::unique_ptr<CHx5mTelegramOfId> MakeControllerSearchReply(const CHx5mTelegram& request);
// A new 230 with the member identity at +0 and the UPS group name at +32,
// result 0, addressed to where the query came from; it names this PC by
// the query's addressee, or by the installation identity when that is
// empty.
std::unique_ptr<CHx5mTelegramOfId> MakeControllerQueryReply(const CHx5mTelegram& request,
                                                            std::string_view memberIdentity);

}  // namespace hx5m
