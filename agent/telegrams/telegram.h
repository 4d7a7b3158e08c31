// CHx5mTelegram: one telegram in memory, a CIpcData whose data is the
// datagram (the 84-byte header, then the payload) plus the addressing the
// socket layer needs and the counters of the reply wait. It sends itself
// on the telegram socket, receives and checks a datagram, turns a request
// into its reply, gives the keys that pair a reply with its request, and
// fills the header for the usual addressees. The class of each id (the
// id table's row) supplies GetPayloadSize, Execute and Dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/ipc_data.h"
#include "common/telegram_header.h"

class CHx5mSeqBase;
class CHx5mTelegramSocket;

class CHx5mTelegram : public CIpcData {
 public:
  static constexpr std::uint32_t kInitialLength = 512;
  static constexpr int kMaxResends = 3;  // a request leaves at most four times
  static constexpr char kBroadcastAddress[] = "255.255.255.255";
  static constexpr char kLoopbackAddress[] = "127.0.0.1";

  // Zeroed datagram with marker, request mark, id and version set.
  explicit CHx5mTelegram(std::uint8_t id);
  CHx5mTelegram();  // id 0: a receive buffer
  ~CHx5mTelegram() override;

  // Header and data, path and every field but the reply-wait counters,
  // which start at 0 in the copy.
  void CopyFields(const CHx5mTelegram& other);
  std::unique_ptr<CHx5mTelegram> CreateGenericCopy() const;

  // "name:port:id": the destination side pairs a request with its
  // outstanding entry, the source side a received reply with it.
  virtual std::string GetDestinationKey() const;
  virtual std::string GetSourceKey() const;

  // Applies a request on the thread that takes it / hands a reply to the
  // thread that waits for it. TRUE in the base.
  virtual bool Execute(CHx5mSeqBase& thread);
  virtual bool Dispatch(CHx5mSeqBase& thread);

  bool IsId(std::uint8_t id) const { return GetId() == id; }

  // The header is not touched.
  void SetSource(std::string_view address, std::uint32_t port, std::string_view name);
  // An empty address sends to every broadcast address (addressee form
  // 0xFF); a name that begins with a blank is an identity (form 1).
  void SetDestination(std::string_view address, std::uint32_t port, std::string_view name);

  // >= 1: the receiving thread passes the request on to the control thread
  // as this message; otherwise it executes it itself.
  virtual int GetForwardMessage() const { return -1; }
  virtual std::int64_t GetForwardParam() const { return 0; }
  // A request that gets no reply.
  virtual bool IsNoReply() const { return false; }
  // Payload bytes of this id.
  virtual int GetPayloadSize() const = 0;

  // Sends the datagram (data length bytes) from the socket: to
  // `resolved`, the destination address as the caller resolved it (0: it
  // does not resolve), or, for the broadcast address, once to every entry
  // of the socket's broadcast list. Each datagram is written to the
  // communication-event log first. Answers the bytes of the last send, 0
  // or less when it failed, and 0 without a destination (a request that
  // was not answered).
  int Send(CHx5mTelegramSocket& socket, std::uint32_t resolved);

  // Outcome of Receive.
  static constexpr int kNothingWaiting = -1;
  // Reads one datagram from the socket and checks it: length, marker,
  // payload length, addressee kind and text, domain-monitor sender,
  // the control's busy flag, where it was sent to and who may send it.
  // Answers its length when accepted (logged then), 0 when not (dropped
  // without a log record; the reason goes to the rate-limited diagnostic
  // log), kNothingWaiting when no datagram waits.
  int Receive(CHx5mTelegramSocket& socket, std::uint16_t ownKind);

  // SetSource, then header [40] := name, [72] := kind, [5] := 1 for an
  // empty name or one that begins with a blank.
  void SetSourceHeader(std::string_view address, std::uint32_t port, std::uint16_t kind,
                       std::string_view name);
  // SetDestination, then header [6] := name, [38] := kind.
  void SetDestinationHeader(std::string_view address, std::uint32_t port, std::uint16_t kind,
                            std::string_view name);
  // The usual addressees, from the configuration record and the system
  // information.
  void AddressToDomainMonitor();
  void AddressToConsole();
  void AddressToController(std::string_view address, std::uint32_t port,
                           std::string_view controllerName, std::string_view ownName);
  void AddressToMember(std::string_view address, std::uint32_t port, std::string_view memberName,
                       bool useIdentity, std::string_view ownName);
  // FALSE only when the sender is a domain monitor, one is registered in
  // the configuration record and the sender text is not its entry.
  bool CheckDomainMonitorSender() const;

  // Payload length [82] and data length from GetPayloadSize.
  void UpdateLength();
  // The thread that waits for the reply (0: nobody).
  void SetOwnerThreadId(std::uint32_t threadId) { ownerThreadId_ = threadId; }
  std::uint32_t GetOwnerThreadId() const { return ownerThreadId_; }
  bool HasNoOwner() const { return ownerThreadId_ == 0; }
  // Turns a received request into its reply to the sender with result
  // code in [1]; TRUE exactly when code is 0.
  bool PrepareReply(std::uint8_t code);

  // Reply wait, counted in ticks of 250 ms by the socket thread's sweep.
  void ResetTimeoutTicks() { tickCount_ = 0; }
  // One tick; true when the current wait has ended.
  bool TickTimeout();
  // One more re-send; true when kMaxResends have been made already.
  bool CountRetry();
  std::uint32_t RetryCount() const { return retryCount_; }
  std::uint32_t TickCount() const { return tickCount_; }

  // Header fields.
  std::uint8_t GetId() const { return Data()[hx5::telegram::kIdOffset]; }
  std::uint8_t GetResult() const { return Data()[hx5::telegram::kResultOffset]; }
  bool IsRequest() const { return GetResult() == hx5::telegram::kRequest; }
  std::uint16_t GetAddresseeKind() const;
  void SetAddresseeKind(std::uint16_t kind);
  std::uint16_t GetSenderKind() const;
  std::string GetAddresseeText() const;  // [6], at most 32 bytes
  std::string GetSenderText() const;     // [40]
  std::uint16_t GetPayloadLengthField() const;  // [82]
  // Little-endian u16 at payload + offset; 0 beyond the data.
  std::uint16_t GetPayloadU16(std::size_t offset) const;
  void SetPayloadU16(std::size_t offset, std::uint16_t value);
  // Payload bytes at an offset, within the data (nothing beyond it).
  std::uint8_t* Payload(std::size_t offset = 0) { return Data() + hx5::telegram::kPayloadOffset + offset; }
  const std::uint8_t* Payload(std::size_t offset = 0) const {
    return Data() + hx5::telegram::kPayloadOffset + offset;
  }
  // A text field of the payload, read within size bytes.
  std::string GetPayloadText(std::size_t offset, std::size_t size) const;

  // The datagram as the communication-event log gets it: access-code
  // fields zeroed.
  std::vector<std::uint8_t> LogCopy() const;

  // Addressing.
  const std::string& GetSourceAddress() const { return sourceAddress_; }
  const std::string& GetSourceName() const { return sourceName_; }
  std::uint32_t GetSourcePort() const { return sourcePort_; }
  std::uint32_t GetSourceId() const { return sourceId_; }
  void SetSourceId(std::uint32_t id) { sourceId_ = id; }
  std::uint32_t GetPeerKind() const { return peerKind_; }
  void SetPeerKind(std::uint32_t kind) { peerKind_ = kind; }
  const std::string& GetDestinationAddress() const { return destinationAddress_; }
  const std::string& GetDestinationName() const { return destinationName_; }
  std::uint32_t GetDestinationPort() const { return destinationPort_; }
  std::uint32_t GetDestinationId() const { return destinationId_; }
  // The local address a received telegram came to (host order; 0 when
  // unknown); its reply leaves from there.
  std::uint32_t GetArrivalAddress() const { return arrivalAddress_; }
  void SetArrivalAddress(std::uint32_t address) { arrivalAddress_ = address; }
  // Set by Receive when the sender may not do what it asks: the request is
  // answered with this code instead of being routed (0: none).
  std::uint8_t GetRefusal() const { return refusal_; }
  void SetRefusal(std::uint8_t code) { refusal_ = code; }

 protected:
  // Copies text with its NUL into a 32-byte header field, cut to 31 bytes.
  void SetHeaderText(std::size_t offset, std::string_view text);

 private:
  std::uint32_t retryCount_ = 0;
  std::uint32_t tickCount_ = 0;
  std::uint32_t ownerThreadId_ = 0;
  std::string sourceAddress_;
  std::string sourceName_;
  std::uint32_t sourcePort_ = 0;
  std::uint32_t sourceId_ = 0;
  std::uint32_t peerKind_ = 0;
  std::string destinationAddress_;
  std::string destinationName_;
  std::uint32_t destinationPort_ = 0;
  std::uint32_t destinationId_ = 0;
  std::uint32_t arrivalAddress_ = 0;
  std::uint8_t refusal_ = 0;
};

// A telegram as received, before it becomes an object of its id's class;
// also the form in which a copy travels to the socket thread.
class CHx5mTelegramGeneric : public CHx5mTelegram {
 public:
  static constexpr int kPayloadSize = 4096;

  using CHx5mTelegram::CHx5mTelegram;
  int GetPayloadSize() const override { return kPayloadSize; }
};
