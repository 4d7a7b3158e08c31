// Shared operations of the service's threads on its data blocks: the
// shutdown history of this PC, the access codes, the machine name that
// event texts show, and the domain monitor's registration in the
// configuration record. Each works on the process-wide blocks and does
// nothing (answers false or empty) while the block it needs is not there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hx5m {

// Posted to the control when the domain monitor is unregistered.
inline constexpr std::uint32_t kManagerUnregisteredMessage = 2147;

// Sets the shutdown-started flag and appends the shutdown-history line:
// the shutdown-control mode, manager address entry `index` of the
// configuration record, the reason `kind` and the shutdown-timing record of
// device slot `index`, at the current time. False when the line could not
// be written.
bool WriteShutdownHistory(int kind, int index);

// Access-code record `index` (0-3) of the configuration record := record
// (50 bytes, scrambled), and the group record's copy; then the
// configuration-changed and segment-changed (1) notices. False, nothing
// changed, for an index outside 0-3 or without a configuration block.
bool SetAccessCodeRecord(const std::uint8_t* record, int index);

// The device table's name for event texts; empty without a device table.
std::string GetMachineNameForEvent(int eventCode);

// The domain monitor registers: manager node kind 49, its address text and
// port in entry 0, the event level it wants, management-link state 0
// (forced), registered flag 1; sync flag 1; configuration-changed notice.
void SetManagerRegistration(std::string_view codeText, std::uint16_t port,
                            std::uint16_t eventLevel);
// ... and unregisters: those fields and the health-check value cleared;
// sync flag 1; configuration-changed notice; 2147 to the control.
void ClearManagerRegistration();

}  // namespace hx5m
