#include "common/ipc_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
// <thread> brings the chrono durations; <chrono> itself does not build with
// the CP932 execution character set (its micro sign has no CP932 form).
#include <thread>
#include <vector>

#include "common/ipc_wnd.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

// A file held by another program is usually free again within this time.
constexpr int kFileAttempts = 3;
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

template <typename Operation>
hx5::filestore::Status WithRetries(Operation operation) {
  hx5::filestore::Status status = operation();
  for (int attempt = 1; attempt < kFileAttempts && status != hx5::filestore::Status::kOk;
       ++attempt) {
    std::this_thread::sleep_for(kRetryDelay);
    status = operation();
  }
  return status;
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

void CIpcData::CopyFrom(const CIpcData& other) {
  if (&other == this) return;
  filePath_ = other.filePath_;
  newFileMode_ = other.newFileMode_;
  CopyHeaderAndData(other);
}

bool CIpcData::IsEqual(const CIpcData& other) const {
  const std::uint32_t length = DataLength();
  if (other.DataLength() < length) return false;
  return std::memcmp(Data(), other.Data(), length) == 0;
}

bool CIpcData::ReadFile() {
  if (!HasPath(filePath_)) return false;
  const std::string path = OpenablePath(filePath_);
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
  }
  std::this_thread::yield();
  return true;
}

bool CIpcData::WriteFile() {
  if (!HasPath(filePath_)) return false;
  const std::string path = OpenablePath(filePath_);
  const hx5::filestore::Status status = WithRetries([&] {
    return hx5::filestore::Rewrite(path, Data(), DataLength(), hx5::filestore::Tail::kKeep,
                                   newFileMode_);
  });
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "CIpcData: cannot write %s: %s", path.c_str(),
                  hx5::filestore::StatusText(status));
    return false;
  }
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
  SetDataLength(length);
  std::memcpy(Data(), other.Data(), length);
  return length;
}

std::uint32_t CIpcData::GetFirstDataInt() const {
  std::uint32_t value = 0;
  std::memcpy(&value, Data(), sizeof value);
  return value;
}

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
  header_.dataLength = static_cast<std::uint32_t>(length);
  std::memcpy(Data(), in + kHeaderSize, length);
  return true;
}

int CIpcData::ReplyIfRequested() {
  if (replyWindow_ == nullptr) return 0;
  return CIpcWnd::ReplyThrough(replyWindow_, *this);
}

void CIpcData::SetDataLength(std::uint32_t length) {
  if (length > Capacity()) {
    auto block = std::make_unique<std::uint8_t[]>(length);  // zeroed
    std::memcpy(block.get(), Data(), std::min<std::size_t>(header_.dataLength, Capacity()));
    heap_ = std::move(block);
    heapSize_ = length;
  }
  header_.dataLength = length;
}
