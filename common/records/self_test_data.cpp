/*
 * Keeps battery self-test results in a ring inside the record buffer of CIpcData. The slots start
 * at byte 8 and are 12 bytes each, so slot 99 ends at byte 1208, the end of the record. StoredRing
 * supplies a count and newest slot that fit the ring, and the reading methods and AddEntry work
 * out their slot from these. AddEntry changes the buffer and does not itself write the file.
 */
#include "common/records/self_test_data.h"

#include <cstring>
#include <string>

#include "common/file_names.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/locations.h"

using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;

namespace {

// Fields of one result.
constexpr std::size_t kTime = 0;
constexpr std::size_t kResult = 4;
constexpr std::size_t kKind = 6;
constexpr std::size_t kPowerState = 8;
constexpr std::size_t kUnused = 10;

}  // namespace

CHx5mSelfTestData::CHx5mSelfTestData() {
  SetDataLength(kDataLength);
  std::memset(Data(), 0, kDataLength);
  const std::string folder = hx5::NativePath(GetProgramFolder() + hx5::files::kSettingsLogFolder +
                                             "/" + hx5::files::kSelfTestFolder);
  // A folder that cannot be made is only logged; the path is set all the same and the object
  // starts with an empty ring.
  if (!hx5::MakeDirectories(folder)) {
    hx5::DiagLogf(hx5::Severity::kError, "cannot make the folder %s", folder.c_str());
  }
  SetFilePath(folder + "/" + hx5::files::kSelfTestLog);
}

bool CHx5mSelfTestData::ReadFile() {
  if (!CIpcData::ReadFile()) return false;
  // The corrected values go back into the buffer, so later calls find nothing left to clamp or
  // log.
  const Ring ring = StoredRing(true);
  WriteU16(Data(), kCountField, static_cast<std::uint16_t>(ring.count));
  WriteU16(Data(), kNewestField, static_cast<std::uint16_t>(ring.newest));
  return true;
}

CHx5mSelfTestData::Ring CHx5mSelfTestData::StoredRing(bool logIfClamped) const {
  const int storedCount = ReadU16(Data(), kCountField);
  const int storedNewest = ReadU16(Data(), kNewestField);
  Ring ring{storedCount, storedNewest};
  // The count is clamped first because the limit for the newest slot depends on it: a stored 150
  // and 120 become 100 and 99.
  if (ring.count > kMaxResults) ring.count = kMaxResults;
  if (ring.newest >= ring.count) ring.newest = ring.count == 0 ? 0 : ring.count - 1;
  if (logIfClamped && (ring.count != storedCount || ring.newest != storedNewest)) {
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "%s: count %d and newest slot %d do not fit the ring; taken as %d and %d",
                  FilePath().c_str(), storedCount, storedNewest, ring.count, ring.newest);
  }
  return ring;
}

SelfTestResult CHx5mSelfTestData::ResultAt(int slot) const {
  const std::uint8_t* bytes = Data() + kResultsField + kResultSize * slot;
  SelfTestResult result;
  result.time = ReadU32(bytes, kTime);
  result.result = ReadU16(bytes, kResult);
  result.kind = ReadU16(bytes, kKind);
  result.powerState = ReadU16(bytes, kPowerState);
  return result;
}

int CHx5mSelfTestData::GetCount() const { return StoredRing(false).count; }

SelfTestResult CHx5mSelfTestData::GetEntry(int n) const {
  const Ring ring = StoredRing(false);
  if (n < 0 || n >= ring.count) return {};
  // The slot after the newest holds the oldest result once the ring is full: with count 100 and
  // newest 4, n = 0 gives slot 5 and n = 99 gives slot 4. With count 3 and newest 2, n = 0 gives
  // slot 0.
  return ResultAt((ring.newest + n + 1) % ring.count);
}

SelfTestResult CHx5mSelfTestData::GetLatestEntry() const {
  const Ring ring = StoredRing(false);
  if (ring.count == 0) return {};
  return ResultAt(ring.newest);
}

void CHx5mSelfTestData::AddEntry(const SelfTestResult& result) {
  Ring ring = StoredRing(true);
  if (ring.count < kMaxResults) ++ring.count;
  // The count must grow before this step, as it is the divisor. An empty ring gets count 1 and
  // slot 0; a full one with newest 99 wraps to slot 0.
  ring.newest = (ring.newest + 1) % ring.count;
  std::uint8_t* bytes = Data() + kResultsField + kResultSize * ring.newest;
  WriteU32(bytes, kTime, result.time);
  WriteU16(bytes, kResult, result.result);
  WriteU16(bytes, kKind, result.kind);
  WriteU16(bytes, kPowerState, result.powerState);
  WriteU16(bytes, kUnused, 0);
  WriteU16(Data(), kCountField, static_cast<std::uint16_t>(ring.count));
  WriteU16(Data(), kNewestField, static_cast<std::uint16_t>(ring.newest));
}
