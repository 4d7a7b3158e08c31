// Requests to a serial UPS through its command table: only usable commands
// are sent, the authorisation frame goes first where a command needs it,
// answers are parsed into one reply buffer owned by the link, and a failed
// exchange is tried again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "agent/xcp/command_table.h"
#include "agent/xcp/exchange.h"
#include "common/xcp_frame.h"

namespace hx5::xcp {

inline constexpr std::uint8_t kAuthorisationCommand = 0xCF;
inline constexpr std::uint32_t kAuthorisationPauseMs = 250;
inline constexpr int kRequestTries = 3;

class XcpBlockLink {
 public:
  struct Hooks {
    std::function<bool()> running = [] { return true; };  // the link thread's running flag
    std::function<void()> portFailed = [] {};             // marks the port failure in the UPS record
    std::function<void(std::uint32_t ms)> pause = [](std::uint32_t) {};
  };

  XcpBlockLink(XcpPort& port, UpsCommandTable& table, Hooks hooks);

  void SetAuthorisationCode(const std::array<std::uint8_t, 3>& code) { authorisationCode_ = code; }
  void SetBaud(std::uint32_t baud) { baud_ = baud; }
  void SetTimings(const ExchangeTimings& timings) { timings_ = timings; }

  // One exchange. With wantReply the answer must pass every check and is
  // left in Reply(); blocks of another type than expectedType (any when 0)
  // are not taken for it unless no other answer came. Without wantReply,
  // true once sent, or, for commands answered by an acknowledgement, when
  // the acknowledgement of this command came.
  bool ExchangeBlock(std::uint8_t command, std::span<const std::uint8_t> data, bool wantReply,
                     std::uint8_t expectedType = 0);

  // The exchange tried up to tries times while the link runs; true when one
  // succeeded and, with wantReply, its type is expectedType (a wrong type is
  // not tried again). One diagnostic line per streak of failed requests.
  bool RequestBlock(std::uint8_t command, std::span<const std::uint8_t> data, bool wantReply,
                    std::uint8_t expectedType, int tries = kRequestTries);

  // Valid until the next exchange.
  const XcpReply& Reply() const { return reply_; }

 private:
  bool Fail(std::string reason);

  XcpPort& port_;
  UpsCommandTable& table_;
  Hooks hooks_;
  std::array<std::uint8_t, 3> authorisationCode_ = {0x69, 0xE8, 0xD5};
  std::uint32_t baud_ = 1200;
  ExchangeTimings timings_;
  XcpReply reply_;
  std::vector<std::uint8_t> answer_;
  std::string lastFailure_;
  bool failing_ = false;
  // The last answer stopped short: its rest may still be on its way.
  bool leftovers_ = false;
};

}  // namespace hx5::xcp
