// What a peer reads of this service's UPS and asks of it: the UPS
// information (1), the meter sets (4-6), the battery-test interval (13),
// UPS requests (14, 33, 68, 71), the machine name (66), the contact-signal
// inputs (149), the UPS state for the self-test page (163, on the UPS
// link's thread) and the alarm block (226).
//
// Requests that drive the UPS run on the UPS link thread between its own
// exchanges, so the serial port has one user at a time; the taking thread
// waits for the result.
#pragma once

#include <cstdint>
#include <span>

namespace hx5m {

void RegisterUpsDataBodies();

// The link's failures that telegram 226 adds to the alarm block.
struct LinkFailures {
  bool commFailed = false;
  std::uint32_t commFailTime = 0;
  bool portFailed = false;  // counts only with commFailed
  std::uint32_t portFailTime = 0;
};
// Sets the failure bits of byte 55 and appends the failure times to the
// block's time array; a full array (256 times) takes no more, the bits are
// set all the same.
void AddLinkFailuresToAlarmBlock(std::span<std::uint8_t> block, const LinkFailures& failures);

}  // namespace hx5m
