/*
 * Holds a record's header and data block and moves them between memory, a file and a flat byte
 * form. The data stays in the inline buffer until a longer length needs heap_, and Data() and
 * Capacity() follow whichever is in use. ReadFile and WriteFile share the damage mark: a short
 * read sets it, the next write then keeps the short file first, and a full read or a successful
 * write clears it. Reads and rewrites of the record's own file go through WithRetries.
 */
#include "common/ipc/ipc_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
// <thread> brings the chrono durations; <chrono> itself does not build with
// the CP932 execution character set (its micro sign has no CP932 form).
#include <thread>
#include <vector>

#include "platform/diag_log.h"
#include "platform/diag_log_once.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/privilege.h"
#include "platform/write_failures.h"

namespace {

// A file held by another program is usually free again within this time.
constexpr int kFileAttempts = 3;
// Three attempts mean at most two waits, so a file that stays busy holds the calling thread for
// about 100 ms plus the attempts themselves.
constexpr auto kRetryDelay = std::chrono::milliseconds(50);

// Callers pass native paths or paths built with backslashes; either way an
// existing file is found whatever the case of its name (the setup tools and
// the service spell some names differently).
std::string OpenablePath(const std::string& path) { return hx5::NativePath(path); }

bool HasPath(const std::string& path) {
  if (!path.empty()) return true;
  hx5::DiagLog(hx5::Severity::kError, "CIpcData: record has no file path");
  return false;
}

// A full, failing or read-only disk does not mend within the retries.
bool MayPassSoon(hx5::filestore::Status status) {
  using hx5::filestore::Status;
  return status != Status::kOk && status != Status::kNoSpace && status != Status::kIoError &&
         status != Status::kReadOnly;
}

template <typename Operation>
hx5::filestore::Status WithRetries(Operation operation) {
  hx5::filestore::Status status = operation();
  for (int attempt = 1; attempt < kFileAttempts && MayPassSoon(status); ++attempt) {
    std::this_thread::sleep_for(kRetryDelay);
    status = operation();
  }
  return status;
}

// A record that holds access codes ignores its own NewFileMode.
hx5::filestore::Permissions RecordFilePermissions(const CIpcData& record) {
  if (record.HoldsAccessCodes()) return hx5::AccessCodeFilePermissions();
  return hx5::filestore::Permissions{.mode = record.NewFileMode()};
}

// Reads the file again instead of relying on the mark, as it may have changed since the read that
// set it. True lets the write go ahead; a file that is present but unreadable gives false, which
// stops WriteFile before it replaces contents that were not kept.
bool KeepDamagedFile(const CIpcData& record, const std::string& path) {
  const std::size_t expected = record.DataLength();
  const std::string name = hx5::FileNameOf(path);
  std::string contents;
  const hx5::filestore::Status read = hx5::filestore::ReadAll(path, &contents);
  // Gone, or whole again: nothing left to keep.
  if (read == hx5::filestore::Status::kFileNotFound ||
      read == hx5::filestore::Status::kPathNotFound ||
      (read == hx5::filestore::Status::kOk && contents.size() >= expected)) {
    return true;
  }
  const std::string keptPath = path + ".bad";
  const hx5::filestore::Status kept =
      read != hx5::filestore::Status::kOk
          ? read
          : hx5::filestore::Rewrite(keptPath, contents.data(), contents.size(),
                                    hx5::filestore::Tail::kDiscard, RecordFilePermissions(record));
  if (kept != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "%s: the damaged file cannot be kept as %s (%s); it is not replaced",
                  name.c_str(), keptPath.c_str(), hx5::filestore::StatusText(kept));
    return false;
  }
  hx5::DiagLogf(hx5::Severity::kError,
                "%s: damaged file (%zu of %zu bytes) kept as %s before it is replaced",
                name.c_str(), contents.size(), expected, keptPath.c_str());
  return true;
}

}  // namespace

CIpcData::CIpcData() = default;

CIpcData::CIpcData(std::uint8_t code) { header_.code = code; }

CIpcData::CIpcData(std::uint32_t code) { header_.code = code; }

CIpcData::CIpcData(std::uint32_t code, std::uint32_t replyMessage, std::uint32_t replyTarget) {
  header_.code = code;
  header_.replyMessage = replyMessage;
  header_.replyTarget = replyTarget;
}

CIpcData::~CIpcData() = default;

// The damage mark, reply route, reply port and sender details are not copied; they stay those of
// this record.
void CIpcData::CopyFrom(const CIpcData& other) {
  if (&other == this) return;
  filePath_ = other.filePath_;
  newFileMode_ = other.newFileMode_;
  holdsAccessCodes_ = other.holdsAccessCodes_;
  CopyHeaderAndData(other);
}

// Not symmetric: a 4-byte record equals an 8-byte one that begins with the same bytes, but the
// 8-byte one does not equal the 4-byte one. Headers play no part.
bool CIpcData::IsEqual(const CIpcData& other) const {
  const std::uint32_t length = DataLength();
  if (other.DataLength() < length) return false;
  return std::memcmp(Data(), other.Data(), length) == 0;
}

bool CIpcData::ReadFile() {
  if (!HasPath(filePath_)) return false;
  const std::string path = OpenablePath(filePath_);
  // The current data length decides how much is read, so it must be set beforehand; the file's
  // size does not change it.
  const std::size_t wanted = DataLength();
  // A read that fails halfway must not leave the record half replaced.
  std::vector<std::uint8_t> contents(wanted);
  std::size_t bytesRead = 0;
  const hx5::filestore::Status status = WithRetries(
      [&] { return hx5::filestore::ReadAt(path, 0, contents.data(), wanted, &bytesRead); });
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "CIpcData: cannot read %s: %s", path.c_str(),
                  hx5::filestore::StatusText(status));
    return false;
  }
  if (bytesRead > 0) std::memcpy(Data(), contents.data(), bytesRead);
  // Records grow between versions; an older, shorter file still gives its
  // leading fields and the rest keeps what the record held.
  if (bytesRead < wanted) {
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "CIpcData: %s holds %zu bytes, record expects %zu; rest left unchanged",
                  path.c_str(), bytesRead, wanted);
    MarkFileDamaged(bytesRead);
  } else {
    ClearFileDamaged();
    TellLongRecordFile(path, wanted);
  }
  std::this_thread::yield();
  return true;
}

void TellLongRecordFile(const std::string& path, std::size_t recordSize) {
  std::uint64_t size = 0;
  if (hx5::filestore::FileSize(path, &size) != hx5::filestore::Status::kOk) return;
  if (size <= recordSize) {
    // The path is the key of the once-only message, so forgetting it here lets the file be
    // reported anew if it becomes too long again.
    hx5::ForgetDiagLogOnce(path);
    return;
  }
  hx5::DiagLogOncef(hx5::Severity::kWarning, path,
                    "%s: %llu bytes, %llu more than its record of %zu; the record is read from "
                    "the start of the file, and the bytes beyond it stay as they are when the "
                    "record is written (%s)",
                    hx5::FileNameOf(path).c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(size - recordSize), recordSize, path.c_str());
}

bool CIpcData::WriteFile() {
  if (!HasPath(filePath_)) return false;
  const std::string path = OpenablePath(filePath_);
  if (damagedFileBytes_ && !KeepDamagedFile(*this, path)) return false;
  const hx5::filestore::Permissions permissions = RecordFilePermissions(*this);
  const hx5::filestore::Status status = WithRetries([&] {
    return hx5::filestore::Rewrite(path, Data(), DataLength(), hx5::filestore::Tail::kKeep,
                                   permissions);
  });
  // A failed write leaves the damage mark set, so the next attempt goes through KeepDamagedFile
  // again.
  if (!hx5::filestore::NoteWriteOutcome(path, status)) return false;
  ClearFileDamaged();
  std::this_thread::yield();
  return true;
}

void CIpcData::CopyHeaderAndData(const CIpcData& other) {
  if (&other == this) return;
  header_ = other.header_;
  CopyData(other);
}

std::uint32_t CIpcData::CopyData(const CIpcData& other) {
  if (&other == this) return DataLength();
  const std::uint32_t length = other.DataLength();
  // Must come before Data() is taken, since it may replace the block that Data() points to.
  SetDataLength(length);
  std::memcpy(Data(), other.Data(), length);
  return length;
}

// The data area is at least 4096 bytes, so four bytes can be read whatever the data length is.
// They are taken in the host's byte order.
std::uint32_t CIpcData::GetFirstDataInt() const {
  std::uint32_t value = 0;
  std::memcpy(&value, Data(), sizeof value);
  return value;
}

// The buffer must hold GetFlatSize() bytes: a record with 100 data bytes needs 136.
void CIpcData::Flatten(void* buffer) const {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memcpy(out, &header_, kHeaderSize);
  std::memcpy(out + kHeaderSize, Data(), header_.dataLength);
}

bool CIpcData::Unflatten(std::size_t size, const void* buffer) {
  if (size == 0) return true;
  if (size < kHeaderSize) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "CIpcData: flattened record of %zu bytes is shorter than its %zu-byte header",
                  size, kHeaderSize);
    return false;
  }
  const std::size_t length = size - kHeaderSize;
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    hx5::DiagLogf(hx5::Severity::kError, "CIpcData: flattened record of %zu bytes is too large",
                  size);
    return false;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // The old data is overwritten whole, so a block that is too small is
  // replaced rather than grown.
  if (length > Capacity()) {
    heap_ = std::make_unique<std::uint8_t[]>(length);
    heapSize_ = length;
  }
  std::memcpy(&header_, in, kHeaderSize);
  // The length follows from the size passed in and replaces the one in the copied header, so the
  // two cannot disagree: 136 bytes give a data length of 100.
  header_.dataLength = static_cast<std::uint32_t>(length);
  std::memcpy(Data(), in + kHeaderSize, length);
  return true;
}

int CIpcData::ReplyIfRequested() {
  if (!replyRoute_) return 0;
  return replyRoute_(*this);
}

// A heap block is kept for shorter lengths too, so the capacity never goes down.
void CIpcData::SetDataLength(std::uint32_t length) {
  if (length > Capacity()) {
    auto block = std::make_unique<std::uint8_t[]>(length);  // zeroed
    // CopyHeaderAndData has already put the new length in the header when it gets here, so that
    // value can exceed the old area. Taking a 6000-byte record into an inline one therefore moves
    // 4096 bytes, not 6000, before CopyData overwrites them.
    std::memcpy(block.get(), Data(), std::min<std::size_t>(header_.dataLength, Capacity()));
    heap_ = std::move(block);
    heapSize_ = length;
  }
  header_.dataLength = length;
}
