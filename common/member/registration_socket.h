// CHx5mRegistrationSocket: a member asks controllers that it no longer
// follows to forget it. To each controller it sends the release request
// (telegram 129, header only) until the controller answers, then the
// member-removal telegram (130, the member's address and port), each up to
// four times, in passes of about 2.5 seconds.
//
// The socket is bound to the member's own address (every address when it
// has none) and its telegram port, before the service's telegram socket
// takes that port. A reply counts only when its header names the
// controller as sender and it comes from that controller's address and
// port; anything else that arrives is logged (at most once a minute per
// sender and reason) and ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_socket.h"

class CHx5mRegistrationSocket {
 public:
  static constexpr int kMaxControllers = 4;
  static constexpr int kTries = 4;  // of each telegram
  static constexpr std::uint8_t kReleaseId = 129;
  static constexpr std::uint8_t kRemovalId = 130;
  // Payload of 130: +0 32 zero bytes, +32 own address text (32), +64 own
  // port as decimal text (6).
  static constexpr std::size_t kRemovalPayloadSize = 70;
  static constexpr std::size_t kRemovalAddressOffset = 32;
  static constexpr std::size_t kRemovalPortOffset = 64;
  static constexpr std::size_t kRemovalPortSize = 6;

  // Per pass: a pause before the sends, then up to kReceiveTries waits of
  // kReceiveWaitMs for replies (milliseconds of real time).
  static constexpr std::uint32_t kPassPauseMs = 100;
  static constexpr int kReceiveTries = 12;
  static constexpr std::uint32_t kReceiveWaitMs = 200;

  using Addresses = std::array<std::string, kMaxControllers>;
  using Ports = std::array<std::uint16_t, kMaxControllers>;
  using Results = std::array<std::uint8_t, kMaxControllers>;  // 0 removed, 1 not

  CHx5mRegistrationSocket() = default;
  CHx5mRegistrationSocket(const CHx5mRegistrationSocket&) = delete;
  CHx5mRegistrationSocket& operator=(const CHx5mRegistrationSocket&) = delete;

  // Runs the exchange with the first count controllers (at most four).
  // results[i] becomes 0 exactly when controller i answered the removal
  // with result 0. 0 when the exchange ran, 1 when the socket could not be set up
  // (every result 1).
  int Unregister(int count, const Addresses& addresses, const Ports& ports,
                 std::string_view ownAddress, std::uint16_t ownPort, Results& results);

  // Binds the non-blocking UDP socket to the own address and port: 0, or
  // 1 when that fails (logged; nothing stays open).
  int Open();
  void Close();

  // Sends the header (and payload) of id to controller index.
  void SendTelegram(std::uint8_t id, const std::uint8_t* payload, std::size_t length, int index);

  struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::size_t fullLength = 0;  // more than bytes.size() when it was cut
    std::uint32_t source = 0;    // host order
    std::uint16_t sourcePort = 0;
  };
  // 0 when a datagram arrived within waitMs, 1 when none did.
  int TryReceive(Datagram& datagram, std::uint32_t waitMs);

 private:
  struct Progress {
    int releases = 0;  // 129 sent
    int removals = 0;  // 130 sent
    bool releaseAnswered = false;
    bool removalAnswered = false;  // or refused on 129: nothing more to do
  };

  void Exchange(int count, Results& results);
  // The controller a reply is from, or -1 (logged).
  int ControllerOf(const Datagram& datagram, int count) const;
  void TakeReply(const Datagram& datagram, int count, std::array<Progress, kMaxControllers>& progress,
                 Results& results);
  void SendRemoval(int index);

  std::string ownAddress_;
  std::uint16_t ownPort_ = 0;
  Addresses addresses_;
  Ports ports_{};
  std::array<std::uint32_t, kMaxControllers> targets_{};  // host order, or unknown
  hx5::UdpSocket socket_;
};
