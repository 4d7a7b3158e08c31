/*
 * Runs the telegram port: Open binds the socket and starts a reader thread, which drains waiting
 * datagrams, lets the telegram check each one and posts the accepted ones to the owner. Sending
 * does not involve the reader. The two sides share the address lists, guarded by a mutex, and the
 * configured address, which changes only while no reader runs.
 */
#include "agent/telegrams/telegram_socket.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "agent/telegrams/telegram.h"
#include "common/hx5a_thread.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/ipv4_subnet.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kLimitedBroadcastAddress = 0xFFFFFFFF;
constexpr std::uint32_t kPostSpacingMs = 100;

}  // namespace

CHx5mTelegramSocket::CHx5mTelegramSocket(hx5::ThreadId owner, std::uint16_t nodeKind)
    : owner_(owner), nodeKind_(nodeKind), senderCheck_(nodeKind) {
  // Until the first refresh, broadcasts go to the limited broadcast address.
  const std::string_view all = ::kLimitedBroadcast;
  // The copied text brings no NUL; the zeroed array supplies it, and the empty entry that ends the
  // list.
  std::copy(all.begin(), all.end(), broadcasts_[0].begin());
}

// A std::thread destroyed while still joinable ends the process, so the reader is joined here.
CHx5mTelegramSocket::~CHx5mTelegramSocket() { Close(); }

int CHx5mTelegramSocket::Open(std::uint16_t port) {
  // Ends an earlier reader first, so the configured address and the stop flag can be reset without
  // a lock.
  Close();
  configuredAddress_ = 0;
  if (IsIdentifiedByIpAddress()) {
    const std::string configured = GetConfiguredIpAddress();
    const auto address = hx5::ParseDottedIpv4(configured);
    // The PC answers on its configured address: while that is not one of
    // its own, it has no socket, as a bind to the address would fail.
    if (!address || !hx5::IsLocalIpv4Address(*address)) return EADDRNOTAVAIL;
    configuredAddress_ = *address;
  }
  const int error = socket_.Open(port);
  if (error != 0) return error;
  // Close leaves the flag set; unless it is cleared before the thread starts, a reopened socket's
  // reader would end at once.
  stopping_ = false;
  try {
    reader_ = std::thread(&CHx5mTelegramSocket::ReadLoop, this);
  } catch (const std::system_error&) {
    // Without a reader the socket must not look open, so it is closed again.
    socket_.Close();
    return EAGAIN;
  }
  return 0;
}

void CHx5mTelegramSocket::Close() {
  // Not joinable when never opened or already closed, so repeated calls do no harm. The flag is
  // set before the wake so that the reader finds it, and the socket closes only after the join
  // because the reader uses it until then. The reader thread itself must not call this.
  if (reader_.joinable()) {
    stopping_ = true;
    socket_.Wake();
    reader_.join();
  }
  socket_.Close();
}

InterfaceAddressList CHx5mTelegramSocket::AddressList() const {
  std::lock_guard guard(listsLock_);
  return addresses_;
}

// Gives a copy, so a caller can walk the list without the lock while SetLists replaces it.
InterfaceAddressList CHx5mTelegramSocket::BroadcastList() const {
  std::lock_guard guard(listsLock_);
  return broadcasts_;
}

void CHx5mTelegramSocket::SetLists(const InterfaceAddressList& addresses,
                                   const InterfaceAddressList& broadcasts) {
  std::lock_guard guard(listsLock_);
  addresses_ = addresses;
  broadcasts_ = broadcasts;
}

int CHx5mTelegramSocket::ReadDatagram(void* buffer, std::size_t size,
                                      hx5::UdpSocket::Received& received) {
  return socket_.Receive(buffer, size, received);
}

bool CHx5mTelegramSocket::IsAddressedHere(std::uint32_t destination) const {
  // Without a configured address every destination is accepted.
  if (configuredAddress_ == 0) return true;
  if (destination == configuredAddress_ || destination == kLoopback ||
      destination == kLimitedBroadcastAddress) {
    return true;
  }
  std::lock_guard guard(listsLock_);
  for (std::size_t i = 0; i < broadcasts_.size() && broadcasts_[i][0] != '\0'; ++i) {
    // An entry that does not parse gives an empty optional, which equals no destination.
    if (hx5::ParseDottedIpv4(AddressListEntry(broadcasts_, i)) == destination) return true;
  }
  return false;
}

long CHx5mTelegramSocket::SendDatagram(std::uint32_t address, std::uint16_t port, const void* data,
                                       std::size_t size, std::uint32_t from) {
  return socket_.SendTo(address, port, data, size, from);
}

std::uint32_t CHx5mTelegramSocket::SourceAddressFor(const CHx5mTelegram& telegram,
                                                    std::uint32_t to) const {
  // An unknown arrival address is 0, which leaves the choice to the system.
  if (!telegram.IsRequest()) return telegram.GetArrivalAddress();
  // Also applies without a configured address, as 0 is not a loopback address; requests to other
  // hosts then leave with 0.
  if (hx5::IsLoopbackIpv4(to) && !hx5::IsLoopbackIpv4(configuredAddress_)) return kLoopback;
  return configuredAddress_;
}

void CHx5mTelegramSocket::ReadLoop() {
  while (!stopping_ && socket_.WaitReadable()) {
    for (;;) {
      // A new buffer for each datagram, since an accepted one is given away with the message.
      auto buffer = std::make_unique<CHx5mTelegramGeneric>();
      const int length = buffer->Receive(*this, nodeKind_);
      if (length == CHx5mTelegram::kNothingWaiting) break;
      if (length <= 0) continue;
      // The id is read before the move empties buffer; id 5, for example, is posted as 1029.
      const std::uint32_t message = kReceivedMessageBase + buffer->GetId();
      std::unique_ptr<CHx5mTelegram> telegram = std::move(buffer);
      if (!CHx5aThread::PostThreadMessageWithRetry(owner_, message, 0, 0, kPostSpacingMs,
                                                   std::move(telegram))) {
        hx5::DiagLog(hx5::Severity::kWarning,
                     "Telegram socket: a received telegram could not be passed on; dropped");
      }
    }
  }
}
