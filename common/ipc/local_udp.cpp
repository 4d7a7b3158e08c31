/*
 * Carries blocks, each a flattened record or a relayed window message, between local processes as
 * UDP datagrams on 127.0.0.1. The sending side cuts a long block into numbered pieces under
 * sendMutex_. On the other side one receive thread checks each datagram, joins the pieces per
 * source port, checks the finished block, looks up who owns the sending socket and calls the
 * receiver. When the receiver accepts, the sender becomes the peer for later sends, unless the
 * peer port is fixed. The assemblies belong to the receive thread and have no lock; peerMutex_
 * guards the ports and the peer flag that other threads ask for.
 */
#include "common/ipc/local_udp.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/ipc/ipc_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/loopback_pacer.h"
#include "platform/privilege.h"
#include "platform/socket_owner.h"
#include "platform/thread_name.h"
#include "platform/time_source.h"

namespace {

using hx5::DiagLogf;
using hx5::DiagLogLimitedf;
using hx5::Severity;

// Senders whose messages may be in pieces at the same time; a further one
// pushes out the one heard from longest ago.
constexpr std::size_t kMaxAssemblies = 4;
// Five words: 0 in place of a code, 12 as the length of the rest, then message, wParam and lParam.
constexpr std::size_t kRelayedBlockSize = 20;

void PutWord(std::uint8_t* out, std::uint32_t value) {
  // Lowest byte first, whatever the machine's own order: 2024 is 0x7E8 and goes out as E8 07 00
  // 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetWord(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::string AddressText(std::uint32_t address, std::uint16_t port) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + ":" +
         std::to_string(port);
}

// The sender of a datagram on 127.0.0.1 as the log's limit counts it.
std::string SenderOfPort(std::uint16_t port) {
  return LocalSenderLimitName(hx5::LoopbackUdpSocketOwner(port));
}

// Datagrams from other loopback addresses come from local processes too,
// from any of 16 million addresses: they share one budget.
constexpr char kOtherAddressSender[] = "local sender on another address";

}  // namespace

std::string LocalSenderLimitName(std::optional<std::uint32_t> uid) {
  // Ports do not show in the name, so a user who opens many sockets still has one budget; senders
  // of unknown owner share another.
  return uid ? "uid " + std::to_string(*uid) : std::string("local sender of unknown owner");
}

// ---- IpcMessageBlock --------------------------------------------------------

IpcMessageBlock IpcMessageBlock::FromRecord(const CIpcData& record) {
  // The size word counts the flat record without the block's head. Deliver drops a block whose
  // length is not exactly the head plus this size.
  const std::size_t flatSize = record.GetFlatSize();
  std::vector<std::uint8_t> bytes(kHeaderSize + flatSize);
  PutWord(bytes.data(), record.Code());
  PutWord(bytes.data() + 4, static_cast<std::uint32_t>(flatSize));
  record.Flatten(bytes.data() + kHeaderSize);
  return IpcMessageBlock(std::move(bytes));
}

IpcMessageBlock IpcMessageBlock::ForWindowMessage(std::uint32_t message, std::uint32_t wParam,
                                                  std::uint32_t lParam) {
  std::vector<std::uint8_t> bytes(kRelayedBlockSize);
  // Code 0 and length 12 (three words of 4 bytes) are what Deliver demands of a relayed message,
  // so both places have to change together.
  PutWord(bytes.data(), 0);
  PutWord(bytes.data() + 4, 12);
  PutWord(bytes.data() + 8, message);
  PutWord(bytes.data() + 12, wParam);
  PutWord(bytes.data() + 16, lParam);
  return IpcMessageBlock(std::move(bytes));
}

std::uint32_t IpcMessageBlock::Word(std::size_t index) const {
  const std::size_t at = index * 4;
  // Past the end the answer is 0: in a 20-byte block index 4 reads bytes 16 to 19, while index 5
  // would need 24 bytes.
  if (at + 4 > bytes_.size()) return 0;
  return GetWord(bytes_.data() + at);
}

// ---- LocalUdpDatagram -------------------------------------------------------

void LocalUdpDatagram::Encode(std::uint8_t* out) const {
  PutWord(out, message);
  out[4] = static_cast<std::uint8_t>(pieceLength);
  out[5] = static_cast<std::uint8_t>(pieceLength >> 8);
  out[6] = pieceNumber;
  out[7] = deliveryMode;
}

LocalUdpDatagram LocalUdpDatagram::Decode(const std::uint8_t* in) {
  LocalUdpDatagram head;
  // Reads eight bytes and checks nothing: callers first make sure that fullLength covers the head,
  // and HandleDatagram then checks the piece length.
  head.message = GetWord(in);
  head.pieceLength = static_cast<std::uint16_t>(in[4] | in[5] << 8);
  head.pieceNumber = in[6];
  head.deliveryMode = in[7];
  return head;
}

// ---- CLocalUdpBridge --------------------------------------------------------

struct CLocalUdpBridge::Assembly {
  std::vector<std::uint8_t> bytes;
  // Taken, like the mode, from the first piece; what later pieces say here is not looked at.
  std::uint32_t message = 0;
  std::uint8_t mode = 0;
  std::uint8_t expected = 0;  // number of the next piece; 0: no message in progress
  bool discarding = false;    // the rest of a broken message goes quietly
  std::uint64_t lastUse = 0;
};

CLocalUdpBridge::CLocalUdpBridge() = default;

CLocalUdpBridge::~CLocalUdpBridge() { CloseLocalUdp(); }

bool CLocalUdpBridge::StartLocalUdp(LocalUdpReceiver* receiver, std::string_view ownEntry,
                                    std::string_view peerEntry) {
  std::uint16_t ownPort = 0;
  if (!ownEntry.empty()) {
    // A failed lookup gives 0, which StartOnPorts takes as a wish for a free port, so the bridge
    // still starts.
    ownPort = CHx5mUdpServicePort(ownEntry, 0);
    if (ownPort == 0) {
      DiagLogf(Severity::kError,
               "local IPC: no udp port \"%.*s\" in the services file; using a free port",
               static_cast<int>(ownEntry.size()), ownEntry.data());
    }
  }
  std::optional<std::uint16_t> peerPort;
  if (!peerEntry.empty()) {
    // A failed lookup leaves a fixed port of 0 and not an empty optional. Sends to port 0 are
    // refused and HandleDatagram ignores other ports, so the bridge does not fall back to
    // answering whoever asks.
    peerPort = CHx5mUdpServicePort(peerEntry, 0);
    if (*peerPort == 0) {
      DiagLogf(Severity::kError,
               "local IPC: no udp port \"%.*s\" in the services file; nothing can be sent",
               static_cast<int>(peerEntry.size()), peerEntry.data());
    }
  }
  return StartOnPorts(receiver, ownPort, peerPort);
}

bool CLocalUdpBridge::StartOnPorts(LocalUdpReceiver* receiver, std::uint16_t ownPort,
                                   std::optional<std::uint16_t> fixedPeerPort) {
  // Comes first so that the receive thread of an earlier start is joined before the fields it
  // reads without a lock are set again.
  CloseLocalUdp();
  {
    std::lock_guard guard(sendMutex_);
    const int error = socket_.Open(ownPort, bufferBytes_, forceBuffers_);
    if (error != 0) {
      DiagLogf(Severity::kError, "local IPC: cannot bind 127.0.0.1:%u (%s)", ownPort,
               std::strerror(error));
      return false;
    }
  }
  {
    std::lock_guard guard(peerMutex_);
    // Read back from the socket, as a request for port 0 gets its number only when bound;
    // ReceiveLoop knows its own datagrams by it.
    ownPort_ = socket_.LocalPort();
    fixedPeerPort_ = fixedPeerPort;
    peerPort_ = fixedPeerPort.value_or(0);
    hasPeer_ = false;
  }
  receiver_ = receiver;
  assemblies_.clear();
  stopping_ = false;
  // Set here and not by the thread: a close right after the start could otherwise read false, give
  // up after one failed stop signal and wait in join for a thread that nothing wakes.
  receiving_ = true;
  receiveThread_ = std::thread(&CLocalUdpBridge::ReceiveLoop, this);
  return true;
}

bool CLocalUdpBridge::SendLocalUdp(LocalUdpDelivery mode, std::uint32_t message,
                                   const IpcMessageBlock& block) {
  return SendLocalUdpTo(PeerPort(), mode, message, block);
}

bool CLocalUdpBridge::SendRecordTo(std::uint16_t port, const CIpcData& record) {
  return SendLocalUdpTo(port, LocalUdpDelivery::kCopyData, LocalUdpDatagram::kCopyDataMessage,
                        IpcMessageBlock::FromRecord(record));
}

bool CLocalUdpBridge::SendLocalUdpTo(std::uint16_t port, LocalUdpDelivery mode,
                                     std::uint32_t message, const IpcMessageBlock& block) {
  if (port == 0) return false;
  if (block.Size() > IpcMessageBlock::kMaxSize) {
    DiagLogf(Severity::kError, "local IPC: block of %zu bytes (code %u) is too long to send",
             block.Size(), block.Code());
    return false;
  }
  // Held for the whole block: the receiver keeps one assembly per source port, so mixed pieces of
  // two blocks from this socket would count as out of order and be dropped.
  std::lock_guard guard(sendMutex_);
  if (!socket_.IsOpen()) return false;

  std::uint8_t datagram[LocalUdpDatagram::kMaxSize];
  LocalUdpDatagram head;
  head.message = message;
  head.deliveryMode = static_cast<std::uint8_t>(mode);
  const std::uint8_t* bytes = block.Bytes().data();
  const std::size_t total = block.Size();

  if (total <= LocalUdpDatagram::kMaxPiece) {
    head.pieceLength = static_cast<std::uint16_t>(total);
    head.pieceNumber = LocalUdpDatagram::kWholeMessage;
    head.Encode(datagram);
    if (total > 0) std::memcpy(datagram + LocalUdpDatagram::kHeaderSize, bytes, total);
    return socket_.SendTo(port, datagram, LocalUdpDatagram::kHeaderSize + total) == 0;
  }

  hx5::LoopbackPacer pacer(port);
  std::size_t offset = 0;
  for (std::uint8_t number = 1; offset < total; ++number) {
    const std::size_t remaining = total - offset;
    // The block is longer than one piece here, so piece 1 is not the last. Two and a half pieces
    // of data go out as 1, 2 and 3 with kLastPiece added. The number shares its byte with that
    // flag, so kMaxSize must not allow more pieces than fit below it.
    const bool last = remaining <= LocalUdpDatagram::kMaxPiece;
    const std::size_t length = last ? remaining : LocalUdpDatagram::kMaxPiece;
    head.pieceLength = static_cast<std::uint16_t>(length);
    head.pieceNumber =
        last ? static_cast<std::uint8_t>(number | LocalUdpDatagram::kLastPiece) : number;
    head.Encode(datagram);
    std::memcpy(datagram + LocalUdpDatagram::kHeaderSize, bytes + offset, length);
    const std::size_t size = LocalUdpDatagram::kHeaderSize + length;
    // Giving up in the middle leaves the receiver with the first pieces; it drops them when piece
    // 1 of another long block comes from this socket.
    if (!pacer.WaitForRoom(size)) {
      DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: peer not reading",
                      "local IPC: port %u takes no more datagrams; "
                      "block of %zu bytes (code %u) not sent",
                      port, total, block.Code());
      return false;
    }
    if (socket_.SendTo(port, datagram, size) != 0) return false;
    offset += length;
  }
  return true;
}

bool CLocalUdpBridge::HasLocalUdpPeer() const {
  std::lock_guard guard(peerMutex_);
  return hasPeer_;
}

std::uint16_t CLocalUdpBridge::OwnPort() const {
  std::lock_guard guard(peerMutex_);
  return ownPort_;
}

std::uint16_t CLocalUdpBridge::PeerPort() const {
  std::lock_guard guard(peerMutex_);
  return peerPort_;
}

bool CLocalUdpBridge::IsOpen() const {
  std::lock_guard guard(peerMutex_);
  // Asks for the port and not the socket, so the caller does not wait behind a long send that
  // holds sendMutex_.
  return ownPort_ != 0;
}

bool CLocalUdpBridge::SendStopSignal() {
  std::lock_guard guard(sendMutex_);
  if (!socket_.IsOpen()) return false;
  // An empty datagram from the socket to itself. ReceiveLoop tells it by its source address and
  // port, so a short datagram from another process does not end the loop.
  return socket_.SendTo(socket_.LocalPort(), nullptr, 0) == 0;
}

void CLocalUdpBridge::CloseLocalUdp() {
  if (receiveThread_.joinable()) {
    if (receiveThread_.get_id() == std::this_thread::get_id()) {
      // The window's own handler cannot wait for the thread it runs on.
      DiagLogf(Severity::kError, "local IPC: the bridge cannot be closed from its receive thread");
      // The loop ends once the current handler returns. The thread stays joinable and the socket
      // open until a later call from another thread finishes the close.
      stopping_ = true;
      return;
    }
    // Set before the signal, so a thread that is busy in a handler leaves at its next loop test
    // without having to read the signal.
    stopping_ = true;
    // The thread blocks until a datagram comes: the stop signal must go
    // out, so a send that fails is tried again while the thread still runs.
    for (int attempt = 0; !SendStopSignal() && receiving_; ++attempt) {
      if (attempt == 0) DiagLogf(Severity::kWarning, "local IPC: the stop signal was not sent; trying again");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Joined before the socket is closed and the peer fields are reset, since the loop uses both.
    receiveThread_.join();
  }
  {
    std::lock_guard guard(sendMutex_);
    socket_.Close();
  }
  std::lock_guard guard(peerMutex_);
  ownPort_ = 0;
  peerPort_ = 0;
  fixedPeerPort_.reset();
  hasPeer_ = false;
}

void CLocalUdpBridge::ReceiveLoop() {
  hx5::NameCurrentThread("ipc-receive");
  std::vector<std::uint8_t> buffer(LocalUdpDatagram::kMaxSize);
  const std::uint16_t ownPort = OwnPort();
  // Blocks until a datagram comes: the close wakes it with the stop signal.
  while (!stopping_) {
    hx5::LoopbackUdpSocket::Received info;
    const int error = socket_.Receive(buffer.data(), buffer.size(), info, hx5::INFINITE);
    if (error == ETIMEDOUT) continue;
    if (error == EBADF || error == ENOTSOCK) break;
    if (error != 0) {
      DiagLogf(Severity::kWarning, "local IPC: receive failed (%s)", std::strerror(error));
      // Without the pause a lasting error would make the loop spin; with it the log gets at most
      // about four lines a second.
      hx5::Sleep(250);
      continue;
    }
    const bool fromOwnSocket = info.senderAddress == hx5::LoopbackUdpSocket::kLoopbackAddress &&
                               info.senderPort == ownPort;
    if (info.fullLength < LocalUdpDatagram::kHeaderSize && fromOwnSocket) break;  // stop signal
    // A bridge that sends to its own port must not take itself for a peer.
    if (fromOwnSocket) continue;
    HandleDatagram(buffer.data(), info);
  }
  assemblies_.clear();
  // Ends the retry loop in CloseLocalUdp when the thread has stopped by itself, for instance on
  // EBADF.
  receiving_ = false;
}

void CLocalUdpBridge::HandleDatagram(const std::uint8_t* bytes,
                                     const hx5::LoopbackUdpSocket::Received& info) {
  const std::uint16_t port = info.senderPort;
  if (info.senderAddress != hx5::LoopbackUdpSocket::kLoopbackAddress) {
    DiagLogLimitedf(Severity::kWarning, kOtherAddressSender, "ipc: not 127.0.0.1",
                    "local IPC: datagram from %s, an address other than 127.0.0.1, ignored",
                    AddressText(info.senderAddress, port).c_str());
    return;
  }
  // Read without peerMutex_: fixedPeerPort_ is set before the thread starts and reset after it is
  // joined.
  if (fixedPeerPort_ && port != *fixedPeerPort_) {
    if (info.fullLength >= LocalUdpDatagram::kHeaderSize) {
      const LocalUdpDatagram head = LocalUdpDatagram::Decode(bytes);
      // One line per message, not per piece.
      if (head.pieceNumber == LocalUdpDatagram::kWholeMessage || head.pieceNumber == 1) {
        DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: not the service",
                        "local IPC: message from port %u ignored (not the service's port)", port);
      }
    }
    return;
  }
  if (info.fullLength < LocalUdpDatagram::kHeaderSize) {
    DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: short datagram",
                    "local IPC: datagram of %zu bytes from port %u ignored", info.fullLength, port);
    return;
  }
  const LocalUdpDatagram head = LocalUdpDatagram::Decode(bytes);
  const std::size_t pieceBytes = info.fullLength - LocalUdpDatagram::kHeaderSize;
  const bool oversized = info.fullLength > LocalUdpDatagram::kMaxSize;
  // A datagram may carry more than its head says: with piece length 10 and 12 bytes after the head
  // it passes, and the last 2 are ignored. One that carries less is dropped, as copying the piece
  // would read past the received bytes.
  if (oversized || head.pieceLength > LocalUdpDatagram::kMaxPiece ||
      head.pieceLength > pieceBytes) {
    DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: bad piece length",
                    "local IPC: datagram from port %u dropped "
                    "(%zu bytes, piece length %u, piece %u)",
                    port, info.fullLength, head.pieceLength, head.pieceNumber);
    // The message it belonged to cannot be completed any more.
    const auto found = assemblies_.find(port);
    if (found != assemblies_.end() && found->second->expected != 0) {
      // Pieces still on the way are then swallowed without an out-of-order line until a new piece
      // 1 starts over.
      found->second->expected = 0;
      found->second->discarding = true;
      found->second->bytes.clear();
    }
    return;
  }
  HandlePiece(port, head, bytes + LocalUdpDatagram::kHeaderSize);
}

CLocalUdpBridge::Assembly& CLocalUdpBridge::AssemblyFor(std::uint16_t port) {
  auto found = assemblies_.find(port);
  if (found == assemblies_.end()) {
    // Entries stay after their message is done, so a new port may push out an idle one. With four
    // ports last used at counts 5, 9, 7 and 8, a fifth port removes the one at 5.
    if (assemblies_.size() >= kMaxAssemblies) {
      auto oldest = assemblies_.begin();
      for (auto it = assemblies_.begin(); it != assemblies_.end(); ++it) {
        if (it->second->lastUse < oldest->second->lastUse) oldest = it;
      }
      if (oldest->second->expected != 0) {
        DiagLogLimitedf(Severity::kWarning, SenderOfPort(oldest->first), "ipc: incomplete message",
                        "local IPC: incomplete message from port %u dropped", oldest->first);
      }
      assemblies_.erase(oldest);
    }
    found = assemblies_.emplace(port, std::make_unique<Assembly>()).first;
  }
  found->second->lastUse = ++assemblyClock_;
  return *found->second;
}

void CLocalUdpBridge::HandlePiece(std::uint16_t port, const LocalUdpDatagram& head,
                                  const std::uint8_t* piece) {
  // Bypasses the assemblies, so a short message that arrives between the pieces of a long one from
  // the same port disturbs nothing.
  if (head.pieceNumber == LocalUdpDatagram::kWholeMessage) {
    Deliver(port, head.message, head.deliveryMode, piece, head.pieceLength);
    return;
  }
  if (head.pieceNumber == 1) {
    // Piece 1 starts over whatever state the port was in, which is also how a port gets out of
    // discarding. An unfinished message is lost.
    Assembly& assembly = AssemblyFor(port);
    if (assembly.expected != 0) {
      DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: incomplete message",
                      "local IPC: incomplete message from port %u dropped", port);
    }
    assembly.bytes.assign(piece, piece + head.pieceLength);
    assembly.message = head.message;
    assembly.mode = head.deliveryMode;
    assembly.expected = 2;
    assembly.discarding = false;
    return;
  }

  const auto found = assemblies_.find(port);
  Assembly* assembly = found == assemblies_.end() ? nullptr : found->second.get();
  const std::uint8_t number =
      head.pieceNumber & static_cast<std::uint8_t>(~LocalUdpDatagram::kLastPiece);
  // After pieces 1 and 2 the expected number is 3: a 4 breaks the message, and so does a repeated
  // 2 or a piece whose start was not seen. When the port has an entry, the first such piece is
  // logged and the rest go quietly.
  if (assembly == nullptr || assembly->expected == 0 || number != assembly->expected) {
    if (assembly == nullptr || !assembly->discarding) {
      DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: piece out of order",
                      "local IPC: piece %u from port %u out of order; message dropped",
                      head.pieceNumber, port);
    }
    if (assembly != nullptr) {
      // The message waits for a piece that will not come: drop it now.
      assembly->expected = 0;
      assembly->discarding = true;
      assembly->bytes.clear();
    }
    return;
  }
  assembly->lastUse = ++assemblyClock_;
  // Tested before the bytes are added, so an assembly does not grow past kMaxSize.
  if (assembly->bytes.size() + head.pieceLength > IpcMessageBlock::kMaxSize) {
    DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: message too long",
                    "local IPC: message from port %u longer than %zu bytes; dropped whole", port,
                    IpcMessageBlock::kMaxSize);
    assembly->expected = 0;
    assembly->discarding = true;
    assembly->bytes.clear();
    // The entry may stay in the map for long, and clear alone would keep the capacity.
    assembly->bytes.shrink_to_fit();
    return;
  }
  assembly->bytes.insert(assembly->bytes.end(), piece, piece + head.pieceLength);
  ++assembly->expected;
  if ((head.pieceNumber & LocalUdpDatagram::kLastPiece) == 0) return;

  std::vector<std::uint8_t> block;
  // The bytes move out and the entry is reset before Deliver, so it is ready for the next message
  // whatever the receiver does.
  block.swap(assembly->bytes);
  assembly->expected = 0;
  assembly->discarding = false;
  Deliver(port, assembly->message, assembly->mode, block.data(), block.size());
}

LocalUdpSender CLocalUdpBridge::IdentifySender(std::uint16_t port) const {
  LocalUdpSender sender;
  sender.port = port;
  // Looked up by port once the message is complete. Without a known owner privileged is false, so
  // CIpcWnd refuses requests marked kPrivileged.
  sender.uid = hx5::LoopbackUdpSocketOwner(port);
  sender.privileged = sender.uid && hx5::IsPrivilegedUser(*sender.uid);
  return sender;
}

void CLocalUdpBridge::AcceptPeer(std::uint16_t port) {
  // The receive thread and the window's thread both come here, hence the lock. A fixed port is
  // kept, and only hasPeer_ changes.
  std::lock_guard guard(peerMutex_);
  if (!fixedPeerPort_) peerPort_ = port;
  hasPeer_ = true;
}

void CLocalUdpBridge::Deliver(std::uint16_t port, std::uint32_t message, std::uint8_t mode,
                              const std::uint8_t* block, std::size_t size) {
  const bool copyData = message == LocalUdpDatagram::kCopyDataMessage;
  if (copyData) {
    // The size word is read only when the block is long enough to hold the head. A size word of
    // 300 needs a block of exactly kHeaderSize + 300 bytes; one byte more or less and it is
    // dropped.
    const std::uint32_t flatSize = size >= IpcMessageBlock::kHeaderSize ? GetWord(block + 4) : 0;
    if (size < IpcMessageBlock::kHeaderSize || flatSize < CIpcData::kHeaderSize ||
        IpcMessageBlock::kHeaderSize + flatSize != size) {
      DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: malformed block",
                      "local IPC: malformed block of %zu bytes (record size %u) "
                      "from port %u dropped",
                      size, flatSize, port);
      return;
    }
  } else if (size != kRelayedBlockSize || GetWord(block) != 0 || GetWord(block + 4) != 12 ||
             (mode != static_cast<std::uint8_t>(LocalUdpDelivery::kPost) &&
              mode != static_cast<std::uint8_t>(LocalUdpDelivery::kSendWithTimeout))) {
    DiagLogLimitedf(Severity::kWarning, SenderOfPort(port), "ipc: bad relayed message",
                    "local IPC: relayed message %u (mode %u, %zu bytes) from port %u dropped",
                    message, mode, size, port);
    return;
  }

  const LocalUdpSender sender = IdentifySender(port);
  // A matching port number does not show whose socket it is, as another user may bind the port
  // while it is free. Sockets of uid 0 and of the current user count; one of unknown owner does
  // not.
  if (fixedPeerPort_ &&
      !(sender.uid && (*sender.uid == 0 || *sender.uid == hx5::CurrentUserId()))) {
    DiagLogLimitedf(Severity::kWarning, LocalSenderLimitName(sender.uid), "ipc: other user",
                    "local IPC: message from port %u ignored (its socket belongs to another user)",
                    port);
    return;
  }
  if (receiver_ == nullptr) return;
  // The pointer is good only during the call: it leads into the receive buffer or a local block of
  // HandlePiece, reused or freed afterwards. The receive thread waits here, so no further datagram
  // is read until the receiver returns.
  const bool accepted =
      copyData
          ? receiver_->OnLocalUdpBlock(GetWord(block), block + IpcMessageBlock::kHeaderSize,
                                       size - IpcMessageBlock::kHeaderSize, sender)
          : receiver_->OnLocalUdpMessage(static_cast<LocalUdpDelivery>(mode), GetWord(block + 8),
                                         GetWord(block + 12), GetWord(block + 16), sender);
  if (accepted) AcceptPeer(port);
}
