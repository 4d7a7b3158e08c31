// CHx5mTelegramSocket: the service's UDP socket on the telegram port. One
// socket bound to every address stands for the two of a PC known by its
// IP address (its own address and 127.0.0.1): such a PC takes only
// datagrams sent to its configured address, to 127.0.0.1 or to a
// broadcast address, and a socket cannot open while the configured address
// is not one of the PC's. A reply leaves from the address its request came
// to; a request to a loopback address from 127.0.0.1 (or from the
// configured address when that is a loopback address itself), any other
// from the configured address.
//
// A reader thread waits on the socket, checks each datagram (Receive) and
// posts every accepted one to the owner thread as message 1024 + id with
// a CHx5mTelegramGeneric. The owner thread sends under its send lock; the
// interface and broadcast lists are swapped in under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "agent/telegrams/sender_check.h"
#include "common/interface_list.h"
#include "platform/thread_messages.h"
#include "platform/udp_socket.h"

class CHx5mTelegram;

class CHx5mTelegramSocket {
 public:
  // Received telegram id n arrives at the owner as this message + n.
  static constexpr std::uint32_t kReceivedMessageBase = 1024;

  // nodeKind: the kind the socket answers for (0x11 or 0x13).
  CHx5mTelegramSocket(hx5::ThreadId owner, std::uint16_t nodeKind);
  ~CHx5mTelegramSocket();
  CHx5mTelegramSocket(const CHx5mTelegramSocket&) = delete;
  CHx5mTelegramSocket& operator=(const CHx5mTelegramSocket&) = delete;

  // Binds the port and starts reading. 0 when open, else the errno value
  // (EADDRNOTAVAIL: the configured address is not this PC's).
  int Open(std::uint16_t port);
  // Stops reading and closes.
  void Close();
  bool IsOpen() const { return socket_.IsOpen(); }
  std::uint16_t NodeKind() const { return nodeKind_; }
  std::uint16_t Port() const { return socket_.LocalPort(); }

  // The interface list and its broadcast list (each ends at its first
  // empty entry).
  InterfaceAddressList AddressList() const;
  InterfaceAddressList BroadcastList() const;
  void SetLists(const InterfaceAddressList& addresses, const InterfaceAddressList& broadcasts);

  CHx5mSenderCheck& SenderCheck() { return senderCheck_; }

  // What CHx5mTelegram::Receive and Send use.
  int ReadDatagram(void* buffer, std::size_t size, hx5::UdpSocket::Received& received);
  // Whether a datagram sent to destination is for this service.
  bool IsAddressedHere(std::uint32_t destination) const;
  long SendDatagram(std::uint32_t address, std::uint16_t port, const void* data, std::size_t size,
                    std::uint32_t from);
  // The local address a telegram to `to` leaves from (0: the system's
  // choice).
  std::uint32_t SourceAddressFor(const CHx5mTelegram& telegram, std::uint32_t to) const;

 private:
  void ReadLoop();

  const hx5::ThreadId owner_;
  const std::uint16_t nodeKind_;
  hx5::UdpSocket socket_;
  std::uint32_t configuredAddress_ = 0;  // 0: the PC is known by its identity
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex listsLock_;
  InterfaceAddressList addresses_{};
  InterfaceAddressList broadcasts_{};
  CHx5mSenderCheck senderCheck_;
};
