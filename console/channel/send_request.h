// The request record a page fills for the frame, the reply record a page
// gets back, and the communication error codes that come with a reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hx5console::channel {

// wParam of a finished request.
enum CommError : int {
  kCommOk = 0,                 // a datagram arrived
  kCommSocketError = 2,        // the socket failed, refused the send, or an empty datagram came
  kCommTimeout = 4,            // no reply after the last attempt, or an abort
  kCommCancelledExiting = 5,   // the operator cancelled while the console was ending
};

inline constexpr std::size_t kPacketSize = 4096;
// What a fill starts with; a page writes every byte it needs.
inline constexpr int kDefaultLength = 509;
inline constexpr const char* kDefaultStatusText = "送信！";

struct SendRequest {
  int showProgress = 0;   // non-zero: the progress view shows this request
  int retries = 0;        // sends in all before the request is given up
  int timeoutSec = 0;     // seconds to wait before the next send; 0: nobody waits
  int progressTotal = 0;  // bar range; 0: the bar runs by time; negative: keep the range
  std::string statusText = kDefaultStatusText;
  int length = kDefaultLength;  // 84 + payload length
  std::array<std::uint8_t, kPacketSize> packet{};

  // The defaults before each fill. The packet is kept: the filler finds
  // the frame's last request there.
  void ResetForFill() {
    showProgress = retries = timeoutSec = progressTotal = 0;
    statusText = kDefaultStatusText;
    length = kDefaultLength;
  }
  // The bytes to send: length clamped to the packet.
  std::span<const std::uint8_t> Datagram() const {
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    return {packet.data(), size < kPacketSize ? size : kPacketSize};
  }
};

// Handed to a page with a finished request; absent (null) for a cancel or
// an abort, when the frame's last request stands for the packet.
struct ReplyRecord {
  int finished = 1;  // a handler sets 0 when it queued a follow-up, keeping the progress view open
  int handled = 0;   // a page sets 1 when the telegram was its own
  // The received datagram; after a socket error or a time-out the copy of
  // the last request; after an empty datagram the previous one received.
  std::span<const std::uint8_t> packet;
};

}  // namespace hx5console::channel
