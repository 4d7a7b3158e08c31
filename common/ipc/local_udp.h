// The loopback bridge between the service and the status monitor: each
// side binds a UDP socket on 127.0.0.1, turns an IPC message block into one
// or more datagrams to the other side's port, and hands the blocks it
// receives to its IPC window.
//
// The service binds the services-file entry "hx5umb" and answers whoever
// asked: a reply goes to the port its request came from, and records
// nobody asked for go to the last sender the window accepted. The monitor
// binds a free port, sends to "hx5umb", and takes datagrams only from that
// port when the socket sending them belongs to root or to its own user.
//
// Every block handed to the window carries the sender's port and whether
// the sending socket's owner is privileged (root, or a member of the
// operator group in the registry store), so the window can refuse settings
// and commands from other local users.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/loopback_udp.h"

class CIpcData;

// What one window message carries over the bridge: u32 code, u32 flat size
// n, then n bytes of flattened CIpcData (36-byte header and data).
class IpcMessageBlock {
 public:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kMaxSize = 960008;

  // Code, flat size and flattened form of record.
  static IpcMessageBlock FromRecord(const CIpcData& record);
  // A plain window message relayed to the other side's window: u32 0,
  // u32 12, message, wParam, lParam.
  static IpcMessageBlock ForWindowMessage(std::uint32_t message, std::uint32_t wParam,
                                          std::uint32_t lParam);
  // Any bytes, as they are (tests build broken blocks with it).
  explicit IpcMessageBlock(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint32_t Code() const { return Word(0); }
  std::uint32_t FlatSize() const { return Word(1); }
  // Little-endian u32 number index; 0 beyond the end.
  std::uint32_t Word(std::size_t index) const;
  // The bytes after the 8-byte head.
  const std::uint8_t* Record() const { return bytes_.data() + kHeaderSize; }
  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// How the receiving side hands a relayed message to its window.
enum class LocalUdpDelivery : std::uint8_t {
  kCopyData = 0,         // a WM_COPYDATA block
  kPost = 1,             // plain message, posted
  kSendWithTimeout = 2,  // plain message, sent with the 1000-ms time-out
};

// The 8-byte head of each datagram (little-endian), followed by the piece.
struct LocalUdpDatagram {
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kMaxPiece = 32768;
  static constexpr std::size_t kMaxSize = kHeaderSize + kMaxPiece;
  static constexpr std::uint8_t kWholeMessage = 0xFF;    // the block in one datagram
  static constexpr std::uint8_t kLastPiece = 0x80;       // set on the last piece's number
  static constexpr std::uint32_t kCopyDataMessage = 74;  // WM_COPYDATA

  std::uint32_t message = 0;  // window message to deliver
  std::uint16_t pieceLength = 0;
  std::uint8_t pieceNumber = 0;   // 0xFF, or 1, 2, ... with 0x80 on the last
  std::uint8_t deliveryMode = 0;  // LocalUdpDelivery

  void Encode(std::uint8_t* out) const;  // 8 bytes
  static LocalUdpDatagram Decode(const std::uint8_t* in);
};

// Who sent a block.
struct LocalUdpSender {
  std::uint16_t port = 0;            // on 127.0.0.1
  std::optional<std::uint32_t> uid;  // owner of the sending socket; none when not found
  bool privileged = false;           // root, or a member of the operator group
};

// The sender a refused local datagram, block or request counts against in
// the log's limit: the owner of its socket, since any user can send from
// ever-new ports. Senders whose owner is not known (the socket was closed
// before it could be looked up) share one name, so they cannot get round
// the limit either.
std::string LocalSenderLimitName(std::optional<std::uint32_t> uid);

// The bridge's window side. Called on the bridge's receive thread, one
// block at a time; the bytes are valid only during the call.
class LocalUdpReceiver {
 public:
  virtual ~LocalUdpReceiver() = default;

  // A WM_COPYDATA block. record: the flattened CIpcData, size = its flat
  // size (at least 36, and exactly what the block announced). Answer true
  // when the window took it: its sender then counts as the peer
  // (HasLocalUdpPeer, and the target of SendLocalUdp on the service side).
  // That happens when the call returns; a window that hands the block to
  // another thread first calls CLocalUdpBridge::AcceptPeer, so that what
  // that thread sends in answer finds the peer.
  virtual bool OnLocalUdpBlock(std::uint32_t code, const std::uint8_t* record, std::size_t size,
                               const LocalUdpSender& sender) = 0;

  // A relayed plain window message (kPost or kSendWithTimeout). The default
  // takes none.
  virtual bool OnLocalUdpMessage(LocalUdpDelivery /*mode*/, std::uint32_t /*message*/,
                                 std::uint32_t /*wParam*/, std::uint32_t /*lParam*/,
                                 const LocalUdpSender& /*sender*/) {
    return false;
  }
};

class CLocalUdpBridge {
 public:
  CLocalUdpBridge();
  ~CLocalUdpBridge();  // CloseLocalUdp
  CLocalUdpBridge(const CLocalUdpBridge&) = delete;
  CLocalUdpBridge& operator=(const CLocalUdpBridge&) = delete;

  // Looks both names up in the services file (udp). The own port (0 when
  // the name is empty or absent: a free port) is bound; a non-empty
  // peerEntry fixes the peer to its port (0 when absent: nothing is sent or
  // taken). The service calls ("hx5umb", ""), the monitor ("", "hx5umb").
  // False, with a log line naming the port, when the socket cannot be bound.
  bool StartLocalUdp(LocalUdpReceiver* receiver, std::string_view ownEntry,
                     std::string_view peerEntry);
  // The same with the ports given (fixedPeerPort: the monitor's rule).
  bool StartOnPorts(LocalUdpReceiver* receiver, std::uint16_t ownPort,
                    std::optional<std::uint16_t> fixedPeerPort);

  // Sends block to the peer: the fixed peer port, else the last sender the
  // window accepted. True when every datagram went out whole; false when
  // there is no peer yet, the bridge is closed, the block is over 960,008
  // bytes or the receiver stopped taking datagrams.
  bool SendLocalUdp(LocalUdpDelivery mode, std::uint32_t message, const IpcMessageBlock& block);
  // The same to a given port on 127.0.0.1 (a reply to where its request
  // came from).
  bool SendLocalUdpTo(std::uint16_t port, LocalUdpDelivery mode, std::uint32_t message,
                      const IpcMessageBlock& block);
  // A WM_COPYDATA block of record (the IPC window's send).
  bool SendRecordTo(std::uint16_t port, const CIpcData& record);

  // Something from the peer was accepted by the window.
  bool HasLocalUdpPeer() const;
  // Takes port as the peer that was heard from: the target of SendLocalUdp
  // (unless the peer is fixed) and HasLocalUdpPeer. The bridge calls it for
  // every block its receiver takes.
  void AcceptPeer(std::uint16_t port);
  std::uint16_t OwnPort() const;   // 0 when closed
  std::uint16_t PeerPort() const;  // 0 when none yet
  bool IsOpen() const;
  // The receive thread runs.
  bool IsReceiving() const { return receiving_.load(); }

  // Stops the receive thread (0-byte datagram to the own port), waits for
  // it and closes the socket. Harmless when closed.
  void CloseLocalUdp();

  // For test peers that play a non-root monitor: the socket asks for this
  // many buffer bytes without forcing past the system's limit. Call before
  // starting.
  void SetSocketBufferBytes(int bytes) {
    bufferBytes_ = bytes;
    forceBuffers_ = false;
  }
  // Tests: sends the stop signal (a 0-byte datagram to the own port)
  // without waiting for the receive thread.
  bool SendStopSignal();

 private:
  struct Assembly;  // a message in pieces from one sender

  void ReceiveLoop();
  void HandleDatagram(const std::uint8_t* bytes, const hx5::LoopbackUdpSocket::Received& info);
  void HandlePiece(std::uint16_t port, const LocalUdpDatagram& head, const std::uint8_t* piece);
  void Deliver(std::uint16_t port, std::uint32_t message, std::uint8_t mode,
               const std::uint8_t* block, std::size_t size);
  LocalUdpSender IdentifySender(std::uint16_t port) const;
  Assembly& AssemblyFor(std::uint16_t port);

  hx5::LoopbackUdpSocket socket_;
  LocalUdpReceiver* receiver_ = nullptr;
  std::thread receiveThread_;
  std::atomic<bool> receiving_{false};
  std::atomic<bool> stopping_{false};
  int bufferBytes_ = hx5::LoopbackUdpSocket::kBufferBytes;
  bool forceBuffers_ = true;

  mutable std::mutex peerMutex_;  // peer port and received flag
  std::uint16_t ownPort_ = 0;
  std::optional<std::uint16_t> fixedPeerPort_;
  std::uint16_t peerPort_ = 0;
  bool hasPeer_ = false;

  std::mutex sendMutex_;  // one message at a time, its pieces in order

  // Receive thread only.
  std::map<std::uint16_t, std::unique_ptr<Assembly>> assemblies_;
  std::uint64_t assemblyClock_ = 0;
};
