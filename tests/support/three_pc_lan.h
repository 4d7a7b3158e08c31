// What the tests of a controller C with members M1 and M2, each a
// simulated PC in a network namespace of its own, share: the addresses,
// a wait in real time, and how C's device table sees a member.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/simulated_pc.h"

namespace hx5test::lan {

constexpr char kController[] = "198.51.100.10";
constexpr char kMember1[] = "198.51.100.11";
constexpr char kMember2[] = "198.51.100.12";

enum Pc { kC, kM1, kM2, kPcs };
constexpr const char* kPcNames[kPcs] = {"C", "M1", "M2"};

inline long long Now() { return static_cast<long long>(std::time(nullptr)); }

// Waits until done() holds, looking every 200 ms, at most seconds and the
// rest of the current one (the tests' times are whole seconds). The wait
// is measured on the steady clock, as the services' own timers are: a step
// of the wall clock (a virtual machine resumed from a snapshot) must not
// cut it short.
inline bool WaitUntil(const std::function<bool()>& done, long long seconds) {
  return Eventually(done, std::chrono::seconds(seconds + 1), std::chrono::milliseconds(200));
}

// A member's record in the controller's device table.
struct DeviceSeen {
  std::uint16_t kind = 0;
  std::uint16_t state = 0;
};
inline constexpr std::uint16_t kMemberKind = 13;

// The record of the member at address as the controller's status-monitor
// window reports it (IPC 2225, answered with 2028); none when absent.
inline std::optional<DeviceSeen> MemberInDeviceTable(const SimulatedPc& controller, const std::string& address) {
  constexpr std::uint32_t kDeviceTableRequest = 2225;
  constexpr std::uint32_t kDeviceTableReply = 2028;
  constexpr std::size_t kDeviceRecord = 464;
  constexpr std::size_t kDeviceSlots = 64;
  const auto table = controller.Ask(kDeviceTableRequest, kDeviceTableReply);
  if (!table) return std::nullopt;
  for (std::size_t slot = 0; slot < kDeviceSlots; ++slot) {
    const std::size_t at = slot * kDeviceRecord;
    if (at + kDeviceRecord > table->data.size() || table->U16(at + 2) == 0) continue;
    if (table->Text(at + 176, 16) == address) return DeviceSeen{table->U16(at + 8), table->U16(at + 6)};
  }
  return std::nullopt;
}

// The member is in the table as a member, in contact (state 0).
inline bool MemberInContact(const SimulatedPc& controller, const std::string& address) {
  const auto seen = MemberInDeviceTable(controller, address);
  return seen && seen->kind == kMemberKind && seen->state == 0;
}

// What each PC that was made has to say, for failure messages.
inline std::string DescribeAll(const std::unique_ptr<SimulatedPc> (&pcs)[kPcs]) {
  std::string text;
  for (const auto& pc : pcs) {
    if (pc) text += pc->Describe();
  }
  return text;
}

}  // namespace hx5test::lan
