// The group's registration with a UPS domain monitor: its configuration
// (174 get, 175 set), the inquiry about the pending operation (213) and the
// inquiry of another node's configuration through the service (210).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kDomainConfigSize = 84;
inline constexpr std::size_t kNodeConfigInquirySize = 178;
inline constexpr std::size_t kDomainOperationInquirySize = 4;

struct DomainConfig {
  std::uint16_t kindWord = 0;
  std::uint16_t secondWord = 0;
  std::uint16_t registered = 0;  // 175: 1 register or change, 0 delete
  std::uint16_t alertLevel = 0;  // 0-3
  std::uint16_t entry1Valid = 0;
  std::string entry1Address;     // the domain monitor's address
  std::uint16_t entry2Valid = 0;
  std::string entry2Address;
  std::uint16_t entry1Port = 0;
  std::uint16_t entry2Port = 0;
  std::uint16_t entry1Force = 0;
  std::uint16_t entry2Force = 0;
};

// 174: the console's current kind, second word and registered flag.
Payload EncodeDomainConfigGet(std::uint16_t kindWord, std::uint16_t secondWord, std::uint16_t registered);
// 175, and the record 174's reply carries.
Payload EncodeDomainConfig(const DomainConfig& config);
DomainConfig DecodeDomainConfig(std::span<const std::uint8_t> payload);

struct NodeConfigAnswer {
  std::uint16_t kindWord = 0;
  std::uint16_t port = 0;
  std::string address;
  // The whole answer, kept as it came (zero-padded to the request's size).
  Payload bytes;
};

// 210 to the console's own service, for the node at address and port.
Payload EncodeNodeConfigInquiry(std::uint16_t port, std::string_view address);
NodeConfigAnswer DecodeNodeConfigAnswer(std::span<const std::uint8_t> payload);

enum class DomainInquiryKind : std::uint16_t { kDuringOperation = 0, kDuringDelete = 1, kNoWizard = 2 };
enum DomainOperationState : std::uint16_t {
  kDomainOperationDone = 0,
  kDomainOperationRunning = 1,
  kDomainOperationFinished = 2,
  kDomainOperationTimedOut = 3,
  kDomainOperationFailed = 4,
};

Payload EncodeDomainOperationInquiry(DomainInquiryKind kind);
std::uint16_t DecodeDomainOperationState(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
