/*
 * Holds a fixed set of commands with their flags and looks them up by linear search. After
 * construction only the usable bit changes: MarkUsable rewrites it in every entry from the UPS's
 * list, and Reset brings back the start values.
 */
#include "agent/xcp/command_table.h"

#include <algorithm>

namespace hx5::xcp {

namespace {

// Flags are sums: 0x0C is usable with a data answer, while 0x03 needs authorisation and is
// acknowledged, but stays unusable until listed.
constexpr std::array<UpsCommand, UpsCommandTable::kCommandCount> kStartTable = {{
    {0x31, 0x0C}, {0x32, 0x00}, {0x33, 0x00}, {0x34, 0x0C}, {0x35, 0x0C}, {0x36, 0x0C},
    {0x38, 0x00}, {0x3A, 0x00}, {0x3B, 0x0C}, {0x3C, 0x0C}, {0x3D, 0x00}, {0x3E, 0x00},
    {0x3F, 0x00}, {0x40, 0x0C}, {0x41, 0x0C}, {0x42, 0x0C}, {0x43, 0x0C}, {0x88, 0x03},
    {0x89, 0x0F}, {0x8A, 0x0F}, {0x8B, 0x0F}, {0x8C, 0x03}, {0x8D, 0x03}, {0x8E, 0x03},
    {0x90, 0x03}, {0x91, 0x0F}, {0x92, 0x03}, {0x93, 0x0F}, {0x94, 0x03}, {0x95, 0x01},
    {0x96, 0x01}, {0x97, 0x0F}, {0x98, 0x0F}, {0x9A, 0x0F}, {0xA0, 0x0D}, {0xA1, 0x01},
    {0xB1, 0x0D}, {0xB2, 0x01}, {0xCE, 0x02}, {0xFA, 0x01}, {0xFB, 0x01}, {0xFF, 0x01},
}};

}  // namespace

UpsCommandTable::UpsCommandTable() : entries_(kStartTable) {}

void UpsCommandTable::Reset() { entries_ = kStartTable; }

const UpsCommand* UpsCommandTable::Find(std::uint8_t command) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [command](const UpsCommand& entry) { return entry.command == command; });
  return found == entries_.end() ? nullptr : &*found;
}

const UpsCommand* UpsCommandTable::FindUsable(std::uint8_t command) const {
  const UpsCommand* entry = Find(command);
  return entry != nullptr && entry->Has(kUsable) ? entry : nullptr;
}

// Replaces the usable bits rather than adding to them: 0x03 becomes 0x07 when listed, 0x0C becomes
// 0x08 when not. An empty list makes every command unusable, and listed codes without an entry are
// ignored.
void UpsCommandTable::MarkUsable(std::span<const std::uint8_t> listedCommands) {
  for (UpsCommand& entry : entries_) {
    const bool listed =
        std::find(listedCommands.begin(), listedCommands.end(), entry.command) != listedCommands.end();
    entry.flags = static_cast<std::uint8_t>(listed ? entry.flags | kUsable : entry.flags & ~kUsable);
  }
}

}  // namespace hx5::xcp
