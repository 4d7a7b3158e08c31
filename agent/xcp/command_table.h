// The commands the serial UPS link may send, with what each needs: the
// authorisation frame first, an acknowledgement, a data answer, and whether
// the UPS listed it as usable. Usable bits follow the UPS's own command
// list; Reset restores the start flags so every new link starts from the
// same table (a swapped UPS must not inherit the old UPS's list).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hx5::xcp {

inline constexpr std::uint8_t kNeedsAuthorisation = 0x01;
inline constexpr std::uint8_t kAnswersWithAcknowledgement = 0x02;
inline constexpr std::uint8_t kUsable = 0x04;
inline constexpr std::uint8_t kAnswersWithData = 0x08;

struct UpsCommand {
  std::uint8_t command = 0;
  std::uint8_t flags = 0;

  bool Has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

class UpsCommandTable {
 public:
  static constexpr std::size_t kCommandCount = 42;

  UpsCommandTable();

  void Reset();

  // The entry of command when it is usable; nullptr when absent or unusable.
  const UpsCommand* FindUsable(std::uint8_t command) const;
  // The entry whether usable or not; nullptr when absent.
  const UpsCommand* Find(std::uint8_t command) const;

  // From the data of a type-16 answer: exactly the commands listed become
  // usable.
  void MarkUsable(std::span<const std::uint8_t> listedCommands);

  std::span<const UpsCommand> Commands() const { return entries_; }

 private:
  std::array<UpsCommand, kCommandCount> entries_;
};

}  // namespace hx5::xcp
