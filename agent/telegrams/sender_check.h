// Who may send what: the check of a received telegram's real UDP source
// against the peer it claims to be and the rights that peer has.
// - Consoles (kind 0x12) only from loopback or "ConsoleAddresses".
// - Domain monitors (0x31) only from the registered domain monitor, but
//   for ids 129 and 210.
// - A member takes controller requests (0x11) only from the addresses of
//   its controllers, and ids 0, 29-31, 81, 127, 140, 141 and 181 only from
//   them.
// - A controller takes 35 and 230 (new members) only from "MemberSubnets"
//   (a 35 from elsewhere is answered 3), other member telegrams (0x13)
//   only from the address of a member in its device table (or, for a
//   reply, from the address its request went to), and 130 only from the
//   member it removes or from loopback.
// - Settings and commands only from an authenticated console endpoint
//   (answered 3 for a console that has not authenticated), some also from
//   the registered domain monitor.
// - A reply to a request this service sent only from the address the
//   request went to (its port is part of the pairing key).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/telegrams/peer_settings.h"
#include "platform/ipv4_subnet.h"

class CHx5mTelegram;

class CHx5mSenderCheck {
 public:
  enum class Verdict { kAccept, kRefuse, kDrop };
  struct Result {
    Verdict verdict = Verdict::kAccept;
    const char* reason = "";  // why not accepted
  };

  // ownKind: 0x11 on a controller or stand-alone PC, 0x13 on a member.
  explicit CHx5mSenderCheck(std::uint16_t ownKind);

  Result Check(const CHx5mTelegram& telegram, std::uint32_t source, std::uint16_t sourcePort);

  // What the socket thread reads and refreshes.
  void SetPeerSettings(hx5m::PeerSettings settings);
  void SetOwnSubnets(std::vector<hx5::Ipv4Subnet> subnets);
  // Where a request was sent (every request to one address).
  void NoteRequestSent(const std::string& destinationKey, std::uint32_t address);

  // Whether the address text of a peer (dotted, or a host name; a leading
  // "*" is ignored) names source.
  static bool AddressTextNames(const std::string& text, std::uint32_t source);

 private:
  bool IsConsoleAddress(std::uint32_t source);
  bool IsMemberSubnet(std::uint32_t source);
  bool IsRegisteredDomainMonitor(std::uint32_t source) const;
  bool IsOwnController(std::uint32_t source) const;
  bool IsMemberDevice(std::uint32_t source) const;
  bool IsReplyFromElsewhere(const CHx5mTelegram& telegram, std::uint32_t source);
  bool IsReplyFromWhereItWent(const CHx5mTelegram& telegram, std::uint32_t source);

  const std::uint16_t ownKind_;
  std::mutex lock_;
  hx5m::PeerSettings settings_;
  std::vector<hx5::Ipv4Subnet> ownSubnets_;
  std::map<std::string, std::uint32_t> sentTo_;
};
