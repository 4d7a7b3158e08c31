/*
 * Sends the channel's datagrams through one socket and drains received ones back into the channel.
 * Open has to succeed first. ReadWaiting reuses a single buffer, so the bytes handed to OnDatagram
 * hold only until the next receive.
 */
#include "console/channel/udp_datagram_port.h"

#include <cerrno>

#include "console/channel/request_channel.h"
#include "platform/diag_log_limit.h"

namespace hx5console::channel {

int UdpDatagramPort::Open(std::uint32_t localAddress) { return socket_.Open(0, localAddress); }

bool UdpDatagramPort::SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) {
  const long sent = socket_.SendTo(address, port, datagram.data(), datagram.size());
  // The sign is tested before the cast, where -1 would become a huge size; a short send counts as
  // failed too.
  return sent >= 0 && static_cast<std::size_t>(sent) == datagram.size();
}

int UdpDatagramPort::ReadWaiting(CRequestChannel& channel) {
  int handed = 0;
  while (handed < kMaxPerRead) {
    hx5::UdpSocket::Received received;
    const int error = socket_.Receive(buffer_.data(), buffer_.size(), received);
    if (error == EAGAIN) break;
    // A failed receive is counted as well: one error on the first pass returns 1, EAGAIN there
    // returns 0.
    ++handed;
    if (error != 0) {
      hx5::DiagLogLimitedf(hx5::Severity::kWarning, "console socket", "receive failed",
                           "The console's socket failed to receive (errno %d)", error);
      channel.OnReceiveError();
      break;
    }
    ReceivedDatagram datagram;
    datagram.bytes = std::span<const std::uint8_t>(buffer_.data(), received.length);
    datagram.fullLength = received.fullLength;
    datagram.sourceAddress = received.source;
    datagram.sourcePort = received.sourcePort;
    channel.OnDatagram(datagram);
  }
  return handed;
}

}  // namespace hx5console::channel
