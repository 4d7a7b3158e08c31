/*
 * Reads a received alert into an EventAlert, the fixed fields first and then the variables behind
 * them.
 */
#include "console/wire/event_alert.h"

#include <algorithm>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

EventAlert DecodeEventAlert(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  EventAlert alert{.workgroupIndex = reader.U16(0),
                   .groupIndex = reader.U16(2),
                   .eventValue = static_cast<std::int32_t>(reader.U32(8)),
                   .alertNumber = reader.U16(12),
                   .cautionLevel = reader.U8(14),
                   .variables = {}};
  // The telegram's count is capped by the whole entries that fit, so a count too high adds no
  // zero-filled variables: 5 named in a 34-byte payload gives (34 - 24) / 4 = 2.
  const std::size_t count =
      std::min<std::size_t>(reader.U16(20), reader.EntriesFrom(kAlertVariablesOffset, kAlertVariableSize));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kAlertVariablesOffset + kAlertVariableSize * i;
    alert.variables.push_back({.type = reader.U8(at), .value = reader.U16(at + 2)});
  }
  return alert;
}

}  // namespace hx5console::wire
