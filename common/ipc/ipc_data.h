// CIpcData: the one record type of the foundation. A 36-byte header and a
// data block (inline up to 4096 bytes, else on the heap) that is read from
// and written to a file, copied, compared, flattened for the local IPC and
// rebuilt from that form. Data files, local IPC messages and telegrams all
// derive from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#pragma pack(push, 1)
struct IpcDataHeader {
  std::uint32_t replyState;    // 0 no reply wanted, 1 reply requested, 2 a reply
  std::uint32_t code;          // IPC message code (or a derived class's code)
  std::uint32_t replyMessage;  // window message under which the reply is wanted
  std::uint32_t replyTarget;   // requester's own value, carried back unchanged
  std::uint8_t reserved[16];
  std::uint32_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(IpcDataHeader) == 36);

class CIpcData {
 public:
  static constexpr std::size_t kHeaderSize = sizeof(IpcDataHeader);
  static constexpr std::size_t kInlineSize = 4096;

  enum ReplyState : std::uint32_t { kNoReply = 0, kReplyRequested = 1, kIsReply = 2 };

  CIpcData();
  explicit CIpcData(std::uint8_t code);  // the code's low 8 bits
  explicit CIpcData(std::uint32_t code);
  CIpcData(std::uint32_t code, std::uint32_t replyMessage, std::uint32_t replyTarget);
  virtual ~CIpcData();

  CIpcData(const CIpcData&) = delete;
  CIpcData& operator=(const CIpcData&) = delete;

  // Path (with its new-file mode), header and data.
  virtual void CopyFrom(const CIpcData& other);
  // Byte comparison of this record's data length of data.
  virtual bool IsEqual(const CIpcData& other) const;
  // Fills the data from the file at the path (see the .cpp for the rules).
  // A file shorter than the data marks the record's file as damaged.
  virtual bool ReadFile();
  // Writes the data to the file at the path, keeping bytes beyond it. A
  // file marked damaged is first kept beside it as "<name>.bad" (one
  // generation); when that copy cannot be made, nothing is written.
  virtual bool WriteFile();

  // Header, then CopyData.
  void CopyHeaderAndData(const CIpcData& other);
  // Data length and data bytes; returns the length.
  std::uint32_t CopyData(const CIpcData& other);

  std::uint32_t GetFirstDataInt() const;

  // Flattened form: header followed by data-length bytes.
  std::size_t GetFlatSize() const { return kHeaderSize + header_.dataLength; }
  void Flatten(void* buffer) const;
  // Rebuilds header and data from a flattened form. Size 0 changes nothing
  // and succeeds; sizes 1-35 are refused (record unchanged, false).
  bool Unflatten(std::size_t size, const void* buffer);

  // Sends the record back as the reply by the route it arrived by; 0 when
  // it came by none.
  int ReplyIfRequested();

  // The data: the heap block when there is one, else the inline buffer.
  std::uint8_t* Data() { return heap_ ? heap_.get() : inline_; }
  const std::uint8_t* Data() const { return heap_ ? heap_.get() : inline_; }
  // Bytes the data area can hold.
  std::size_t Capacity() const { return heap_ ? heapSize_ : kInlineSize; }

  // Sets the data length, moving the data to a heap block when it does not
  // fit the current area (existing bytes kept, new ones zero).
  void SetDataLength(std::uint32_t length);
  std::uint32_t DataLength() const { return header_.dataLength; }

  IpcDataHeader& Header() { return header_; }
  const IpcDataHeader& Header() const { return header_; }
  std::uint32_t Code() const { return header_.code; }

  void SetFilePath(std::string path) { filePath_ = std::move(path); }
  const std::string& FilePath() const { return filePath_; }
  // Permission bits WriteFile gives a file it creates; an existing file
  // keeps its own.
  void SetNewFileMode(unsigned mode) { newFileMode_ = mode; }
  unsigned NewFileMode() const { return newFileMode_; }
  // The file holds access codes: it is written, new or not, with the mode
  // and group of such files (hx5::AccessCodeFilePermissions).
  void SetHoldsAccessCodes(bool holds) { holdsAccessCodes_ = holds; }
  bool HoldsAccessCodes() const { return holdsAccessCodes_; }

  // The file was found holding only `bytes` of the record: the next write
  // keeps it as "<name>.bad" before replacing it. nullopt when not damaged.
  void MarkFileDamaged(std::size_t bytes) { damagedFileBytes_ = bytes; }
  void ClearFileDamaged() { damagedFileBytes_.reset(); }
  std::optional<std::size_t> DamagedFileBytes() const { return damagedFileBytes_; }

  // How a reply to this record goes back: set by the window it arrived
  // through, which must check that it still exists when called.
  using ReplyRoute = std::function<int(CIpcData&)>;
  void SetReplyRoute(ReplyRoute route) { replyRoute_ = std::move(route); }
  // The loopback port the request came from, where its reply goes (0: the
  // window's peer).
  void SetReplyPort(std::uint16_t port) { replyPort_ = port; }
  std::uint16_t ReplyPort() const { return replyPort_; }
  // The request came through an IPC window from root or the operator
  // group; false for every other record.
  void SetSenderPrivileged(bool privileged) { senderPrivileged_ = privileged; }
  bool IsSenderPrivileged() const { return senderPrivileged_; }
  // The owner of the socket the request came from, where the IPC window
  // could find it; the log's limit counts refusals by it.
  void SetSenderUid(std::optional<std::uint32_t> uid) { senderUid_ = uid; }
  std::optional<std::uint32_t> SenderUid() const { return senderUid_; }

 private:
  std::string filePath_;
  unsigned newFileMode_ = 0644;
  bool holdsAccessCodes_ = false;
  std::optional<std::size_t> damagedFileBytes_;
  ReplyRoute replyRoute_;
  std::uint16_t replyPort_ = 0;
  bool senderPrivileged_ = false;
  std::optional<std::uint32_t> senderUid_;
  IpcDataHeader header_{};
  std::uint8_t inline_[kInlineSize]{};
  std::unique_ptr<std::uint8_t[]> heap_;
  std::size_t heapSize_ = 0;
};

// A record file longer than its record (a damaged file, or one of a later
// version) is read from its start, and a write keeps the bytes beyond the
// record: said once, in one line, until the file is no longer long.
void TellLongRecordFile(const std::string& path, std::size_t recordSize);

