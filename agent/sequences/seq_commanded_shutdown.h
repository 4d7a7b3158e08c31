// The shutdowns an operator commands: reboot (29), timer start (30) and
// shutdown (31) of a UPS group. A console sends one to its controller, and
// the controller passes it on to its members; on each PC it ends in one of
// these sequences. They run only the last two steps of CHx5mSeqShutDown:
// begin the own shutdown (the UPS is told to switch off, the
// application-end command runs, its time is waited out), then the PC goes
// down. There is no wink, no countdown and no redundancy test.
//
// The UPS request carries the command's parameter block: 52 bytes and,
// for reboot and timer start, the word after them (the restart minutes of
// a timer start). On a member there is no UPS link and the request is
// dropped; the member's own shutdown goes through its control.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "agent/sequences/seq_shutdown.h"

class CHx5mSeqCommandedShutdown : public CHx5mSeqShutDown {
 public:
  // Requests to the UPS link; the object is the 54-byte block.
  static constexpr std::uint32_t kLinkStopShort = 1039;
  static constexpr std::uint32_t kLinkStopLong = 1040;
  static constexpr std::uint32_t kLinkStopPermanent = 1041;

  static constexpr std::size_t kBlockSize = 52;
  static constexpr std::size_t kParametersSize = kBlockSize + 2;
  using Parameters = std::array<std::uint8_t, kParametersSize>;

  const char* GetClassName() const override { return "CHx5mSeqCommandedShutdown"; }

  const Parameters& GetParameters() const { return parameters_; }
  std::uint32_t GetLinkRequest() const { return linkRequest_; }

 protected:
  // payload: the command's payload (52 bytes at least; the word at +52 is
  // taken when withWord and present); index: the UPS of the command.
  CHx5mSeqCommandedShutdown(hx5::ThreadId owner, std::span<const std::uint8_t> payload, bool withWord, int index,
                            std::uint32_t linkRequest, Services services);

  // A command has no power-failure causes: their starts and ends (1030,
  // 1031) are not its business.
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void RequestUpsShutdown() override;

 private:
  Parameters parameters_{};
  const std::uint32_t linkRequest_;
};

// 29: the UPS switches off and on again shortly after.
class CHx5mSeqUmcUmmShortShutdown : public CHx5mSeqCommandedShutdown {
 public:
  CHx5mSeqUmcUmmShortShutdown(hx5::ThreadId owner, std::span<const std::uint8_t> payload, int index,
                              Services services = {})
      : CHx5mSeqCommandedShutdown(owner, payload, true, index, kLinkStopShort, std::move(services)) {}
  const char* GetClassName() const override { return "CHx5mSeqUmcUmmShortShutdown"; }
};

// 30: off, and on again after the minutes the command carries.
class CHx5mSeqUmcUmmLongShutdown : public CHx5mSeqCommandedShutdown {
 public:
  CHx5mSeqUmcUmmLongShutdown(hx5::ThreadId owner, std::span<const std::uint8_t> payload, int index,
                             Services services = {})
      : CHx5mSeqCommandedShutdown(owner, payload, true, index, kLinkStopLong, std::move(services)) {}
  const char* GetClassName() const override { return "CHx5mSeqUmcUmmLongShutdown"; }
};

// 31: off until someone starts the UPS by hand.
class CHx5mSeqUmcUmmPermShutdown : public CHx5mSeqCommandedShutdown {
 public:
  CHx5mSeqUmcUmmPermShutdown(hx5::ThreadId owner, std::span<const std::uint8_t> payload, int index,
                             Services services = {})
      : CHx5mSeqCommandedShutdown(owner, payload, false, index, kLinkStopPermanent, std::move(services)) {}
  const char* GetClassName() const override { return "CHx5mSeqUmcUmmPermShutdown"; }
};
