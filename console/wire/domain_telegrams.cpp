/*
 * Lays out and reads the payloads of the domain monitor exchange at fixed offsets.
 * EncodeDomainConfig and DecodeDomainConfig mirror each other field by field, so an offset changed
 * in one must change in the other. The decoders check neither length nor kind word: what a short
 * payload lacks comes out as zero or empty text.
 */
#include "console/wire/domain_telegrams.h"

#include "common/telegram_header.h"

namespace hx5console::wire {

namespace {

using hx5::telegram::kTextSize;

// Each address starts right after its valid word: 8 + 2 = 10 and 42 + 2 = 44. The next words, at
// 42 and 76, leave 32 bytes for either text.
constexpr std::size_t kEntry1AddressOffset = 10;
constexpr std::size_t kEntry2AddressOffset = 44;
constexpr std::size_t kNodeAddressOffset = 4;

}  // namespace

// Takes the full 84 bytes of the record although only the first six are filled.
Payload EncodeDomainConfigGet(std::uint16_t kindWord, std::uint16_t secondWord, std::uint16_t registered) {
  return PayloadWriter(kDomainConfigSize).U16(0, kindWord).U16(2, secondWord).U16(4, registered).Take();
}

Payload EncodeDomainConfig(const DomainConfig& config) {
  return PayloadWriter(kDomainConfigSize)
      .U16(0, config.kindWord)
      .U16(2, config.secondWord)
      .U16(4, config.registered)
      .U16(6, config.alertLevel)
      .U16(8, config.entry1Valid)
      .Text(kEntry1AddressOffset, kTextSize, config.entry1Address)
      .U16(42, config.entry2Valid)
      .Text(kEntry2AddressOffset, kTextSize, config.entry2Address)
      .U16(76, config.entry1Port)
      .U16(78, config.entry2Port)
      .U16(80, config.entry1Force)
      .U16(82, config.entry2Force)
      .Take();
}

DomainConfig DecodeDomainConfig(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  return {.kindWord = reader.U16(0),
          .secondWord = reader.U16(2),
          .registered = reader.U16(4),
          .alertLevel = reader.U16(6),
          .entry1Valid = reader.U16(8),
          .entry1Address = reader.Text(kEntry1AddressOffset, kTextSize),
          .entry2Valid = reader.U16(42),
          .entry2Address = reader.Text(kEntry2AddressOffset, kTextSize),
          .entry1Port = reader.U16(76),
          .entry2Port = reader.U16(78),
          .entry1Force = reader.U16(80),
          .entry2Force = reader.U16(82)};
}

Payload EncodeNodeConfigInquiry(std::uint16_t port, std::string_view address) {
  return PayloadWriter(kNodeConfigInquirySize)
      .U16(0, hx5::telegram::kNodeKindDomainMonitor)
      .U16(2, port)
      .Text(kNodeAddressOffset, kTextSize, address)
      .Take();
}

// The named fields are read out for use, while bytes keeps 178 bytes from the start, including
// those that no field covers.
NodeConfigAnswer DecodeNodeConfigAnswer(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  return {.kindWord = reader.U16(0),
          .port = reader.U16(2),
          .address = reader.Text(kNodeAddressOffset, kTextSize),
          .bytes = reader.Bytes(0, kNodeConfigInquirySize)};
}

Payload EncodeDomainOperationInquiry(DomainInquiryKind kind) {
  return PayloadWriter(kDomainOperationInquirySize).U16(0, static_cast<std::uint16_t>(kind)).Take();
}

// The state is the second word, behind the place where the inquiry carries its kind. An empty
// payload gives 0, the value of kDomainOperationDone.
std::uint16_t DecodeDomainOperationState(std::span<const std::uint8_t> payload) {
  return PayloadReader(payload).U16(2);
}

}  // namespace hx5console::wire
