/*
 * Holds the configuration record in memory, moves it between memory and file, and gives threads
 * locked access to its fields. Load and ReadFile share one retrying read; Load clears the record
 * first, ReadFile lays the file over the values already there. The calls for numbered entries turn
 * an index into an offset and work on the same raw bytes as the offset accessors. Writing copies
 * the record under the lock and stores the copy. Nested calls take the record lock twice in one
 * thread, so it must stay recursive.
 */
#include "common/records/config_data.h"

#include <cstdio>
#include <cstring>
// <thread> brings the chrono durations; <chrono> itself does not build with
// the CP932 execution character set.
#include <thread>

#include "common/file_names.h"
#include "common/records/byte_scrambler.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace fields = hx5::fields;

namespace {

using Lock = std::lock_guard<hx5::CriticalSection>;

// A file held by another program is usually free again within this time.
constexpr int kReadAttempts = 3;
// Sleeps come only between attempts, so three failed attempts add 100 ms of waiting, spent with
// the record lock held.
constexpr auto kReadRetryDelay = std::chrono::milliseconds(50);

// Allowed moves of the management-link state: row = current, column = new.
constexpr char kStateMoves[CHx5mConfigData::kManagementStates][6] = {
    "00001", "10111", "10001", "10101", "00000"};

// Installer values.
constexpr std::uint16_t kLowestPortOffered = 1;
constexpr std::uint16_t kHighestPortOffered = 4;
constexpr char kPortPattern[] = "COM%d";
constexpr std::uint16_t kInstallerWords[] = {5, 5, 180};  // offsets 140, 142, 144
constexpr std::uint32_t kMeasureLogDays = 30;
constexpr std::uint32_t kMeasureLogMinutes = 30;
constexpr std::size_t kAccessCodeTextSize = 48;

}  // namespace

CHx5mConfigData::CHx5mConfigData() {
  SetDataLength(kLength);
  std::memset(Data(), 0, kLength);
  SetFilePath(GetProgramFolder() + hx5::files::kConfigRecord);
  SetHoldsAccessCodes(true);
}

// Clearing and reading happen under one hold of the lock, so no accessor in another thread sees
// the record zeroed in between. A short file gives false although its leading bytes are in the
// record by then; on success problem is left untouched.
bool CHx5mConfigData::Load(std::string* problem) {
  Lock lock(lock_);
  // The file may be spelled in another case than ours.
  SetFilePath(hx5::NativePath(GetProgramFolder() + hx5::files::kConfigRecord));
  std::memset(Data(), 0, kLength);
  std::string path;
  std::size_t bytesRead = 0;
  const auto status = static_cast<hx5::filestore::Status>(ReadRecordFile(&path, &bytesRead));
  char why[512];
  if (status != hx5::filestore::Status::kOk) {
    std::snprintf(why, sizeof why, "cannot read %s: %s", path.c_str(),
                  hx5::filestore::StatusText(status));
  } else if (bytesRead < kLength) {
    std::snprintf(why, sizeof why, "%s holds %zu of %u bytes and is damaged", path.c_str(),
                  bytesRead, static_cast<unsigned>(kLength));
  } else {
    return true;
  }
  if (problem != nullptr) {
    *problem = why;
  } else {
    hx5::DiagLogf(hx5::Severity::kError, "%s: %s; running stand-alone",
                  hx5::files::kConfigRecord, why);
  }
  return false;
}

int CHx5mConfigData::ReadRecordFile(std::string* path, std::size_t* bytesRead) {
  Lock lock(lock_);
  *path = hx5::NativePath(FilePath());
  // Reading into a local buffer first means that a failed read changes nothing in the record.
  std::array<std::uint8_t, kLength> contents{};
  *bytesRead = 0;
  hx5::filestore::Status status = hx5::filestore::Status::kFailed;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kReadRetryDelay);
    status = hx5::filestore::ReadAt(*path, 0, contents.data(), kLength, bytesRead);
    if (status == hx5::filestore::Status::kOk) break;
  }
  if (status != hx5::filestore::Status::kOk) return static_cast<int>(status);
  // An older or damaged, shorter file still gives its leading fields; the
  // file is kept aside before the record replaces it.
  std::memcpy(Data(), contents.data(), *bytesRead);
  if (*bytesRead < kLength) {
    MarkFileDamaged(*bytesRead);
  } else {
    ClearFileDamaged();
    TellLongRecordFile(*path, kLength);
  }
  return static_cast<int>(status);
}

// Unlike Load, this reports a short file as success: with 600 bytes on disk, bytes 0 to 599 are
// replaced, bytes 600 to 1015 keep their values, and the result is true.
bool CHx5mConfigData::ReadFile() {
  std::string path;
  std::size_t bytesRead = 0;
  const auto status = static_cast<hx5::filestore::Status>(ReadRecordFile(&path, &bytesRead));
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot read %s: %s", hx5::files::kConfigRecord,
                  path.c_str(), hx5::filestore::StatusText(status));
    return false;
  }
  if (bytesRead < kLength) {
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "%s: %zu of %u bytes; the rest of the record keeps its values (%s)",
                  hx5::files::kConfigRecord, bytesRead, static_cast<unsigned>(kLength),
                  path.c_str());
  }
  return true;
}

bool CHx5mConfigData::WriteFile() {
  // Record lock before write lock, never the reverse; the record lock is
  // let go before the file is written, so readers do not wait for the disk.
  std::unique_lock record(lock_);
  // Taken while the record lock is still held: otherwise a thread with a newer snapshot could
  // reach the disk first and the older one would then overwrite it.
  std::unique_lock writing(writeLock_);
  CIpcData snapshot;
  snapshot.SetFilePath(FilePath());
  snapshot.SetNewFileMode(NewFileMode());
  snapshot.SetHoldsAccessCodes(HoldsAccessCodes());
  if (const auto damaged = DamagedFileBytes()) snapshot.MarkFileDamaged(*damaged);
  snapshot.SetDataLength(kLength);
  std::memcpy(snapshot.Data(), Data(), kLength);
  record.unlock();
  // On failure the damage mark stays set, so the next write still passes it on to its snapshot.
  if (!snapshot.WriteFile()) return false;
  // Must come before the record lock is taken again: waiting for the record lock with the write
  // lock held could deadlock with another WriteFile that holds the record lock and waits for the
  // write lock.
  writing.unlock();
  // The damaged file is kept now (a write that came in between finds the
  // file whole and keeps nothing).
  record.lock();
  ClearFileDamaged();
  return true;
}

void CHx5mConfigData::CopyFrom(const CIpcData& other) {
  Lock lock(lock_);
  // The record stays the record of its own file.
  CopyHeaderAndData(other);
  // The accessors check offsets against kLength, not against the current data length, so a copy of
  // another length must not leave its own length behind.
  if (DataLength() != kLength) {
    hx5::DiagLogf(hx5::Severity::kWarning, "%s: a copy of %u bytes; the record keeps %u",
                  hx5::files::kConfigRecord, DataLength(), static_cast<unsigned>(kLength));
    SetDataLength(kLength);
  }
}

std::array<std::uint8_t, CHx5mConfigData::kLength> CHx5mConfigData::Snapshot() const {
  Lock lock(lock_);
  std::array<std::uint8_t, kLength> bytes;
  std::memcpy(bytes.data(), Data(), kLength);
  return bytes;
}

bool CHx5mConfigData::InRange(std::size_t offset, std::size_t width,
                              const char* operation) const {
  // Testing offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. A four-byte field at 1012 passes (4 <= 4); at 1013 it fails (4 <= 3).
  if (offset <= kLength && width <= kLength - offset) return true;
  LogOnce(operation, "field offset", static_cast<long>(offset));
  return false;
}

// The set holds pointers, compared by address, so operation must be a string literal or live as
// long as the record. Only operation decides: a second bad offset in GetU8 is not logged, even
// when it differs from the first.
void CHx5mConfigData::LogOnce(const char* operation, const char* what, long value) const {
  {
    std::lock_guard guard(loggedLock_);
    if (!loggedOperations_.insert(operation).second) return;
  }
  hx5::DiagLogf(hx5::Severity::kError, "%s: %s: %s %ld is outside the record; ignored",
                hx5::files::kConfigRecord, operation, what, value);
}

std::uint8_t CHx5mConfigData::GetU8(std::size_t offset) const {
  if (!InRange(offset, 1, "GetU8")) return 0;
  Lock lock(lock_);
  return Data()[offset];
}

// The lock keeps a reader from seeing one byte of an old value beside one of a new value.
std::uint16_t CHx5mConfigData::GetU16(std::size_t offset) const {
  if (!InRange(offset, 2, "GetU16")) return 0;
  Lock lock(lock_);
  return fields::ReadU16(Data(), offset);
}

std::uint32_t CHx5mConfigData::GetU32(std::size_t offset) const {
  if (!InRange(offset, 4, "GetU32")) return 0;
  Lock lock(lock_);
  return fields::ReadU32(Data(), offset);
}

void CHx5mConfigData::SetU8(std::size_t offset, std::uint8_t value) {
  if (!InRange(offset, 1, "SetU8")) return;
  Lock lock(lock_);
  Data()[offset] = value;
}

void CHx5mConfigData::SetU16(std::size_t offset, std::uint16_t value) {
  if (!InRange(offset, 2, "SetU16")) return;
  Lock lock(lock_);
  fields::WriteU16(Data(), offset, value);
}

void CHx5mConfigData::SetU32(std::size_t offset, std::uint32_t value) {
  if (!InRange(offset, 4, "SetU32")) return;
  Lock lock(lock_);
  fields::WriteU32(Data(), offset, value);
}

std::string CHx5mConfigData::GetText(std::size_t offset, std::size_t size) const {
  if (!InRange(offset, size, "GetText")) return {};
  Lock lock(lock_);
  return fields::ReadText(Data(), offset, size);
}

void CHx5mConfigData::SetText(std::size_t offset, std::size_t size, std::string_view text) {
  if (!InRange(offset, size, "SetText")) return;
  Lock lock(lock_);
  fields::WriteText(Data(), offset, size, text);
}

void CHx5mConfigData::GetBytes(std::size_t offset, void* out, std::size_t size) const {
  if (!InRange(offset, size, "GetBytes")) {
    // The buffer is filled on this path too, so the caller does not go on with leftover bytes.
    std::memset(out, 0, size);
    return;
  }
  Lock lock(lock_);
  std::memcpy(out, Data() + offset, size);
}

void CHx5mConfigData::SetBytes(std::size_t offset, const void* bytes, std::size_t size) {
  if (!InRange(offset, size, "SetBytes")) return;
  Lock lock(lock_);
  std::memcpy(Data() + offset, bytes, size);
}

// Force overrides the table, not the range check, which also keeps newState a valid column. By the
// table, state 0 may move only to 4, state 4 nowhere, and no state to itself, so asking for the
// current state gives false unless forced; state 1 is reached only by force.
bool CHx5mConfigData::ChangeManagementState(int newState, bool force) {
  if (newState < 0 || newState >= kManagementStates) {
    LogOnce("ChangeManagementState", "new state", newState);
    return false;
  }
  Lock lock(lock_);
  // The bound is tested before the table is read, so a stored byte such as 9 counts as not allowed
  // without indexing past the last row.
  const int current = Data()[kManagementStateField];
  // A state byte from a damaged file moves only when forced.
  const bool allowed =
      current < kManagementStates && kStateMoves[current][newState] == '1';
  if (!allowed && !force) return false;
  Data()[kManagementStateField] = static_cast<std::uint8_t>(newState);
  return true;
}

std::string CHx5mConfigData::GetManagerAddress(int i) const {
  // The index needs its own check because InRange would not catch it: entry 5 would start at 780 +
  // 160 = 940, the event-level field, and entry -1 at 748, inside the group name.
  if (i < 0 || i >= kManagerEntries) {
    LogOnce("GetManagerAddress", "manager entry", i);
    return {};
  }
  return GetText(kManagerAddressesField + kManagerAddressSize * i, kManagerAddressSize);
}

std::array<std::uint8_t, CHx5mConfigData::kManagerAddressSize>
CHx5mConfigData::GetManagerAddressField(int i) const {
  std::array<std::uint8_t, kManagerAddressSize> field{};
  if (i < 0 || i >= kManagerEntries) {
    LogOnce("GetManagerAddressField", "manager entry", i);
    return field;
  }
  GetBytes(kManagerAddressesField + kManagerAddressSize * i, field.data(), field.size());
  return field;
}

void CHx5mConfigData::SetManagerAddress(int i, std::string_view address) {
  if (i < 0 || i >= kManagerEntries) {
    LogOnce("SetManagerAddress", "manager entry", i);
    return;
  }
  Lock lock(lock_);
  // Written directly rather than through SetText, which keeps the last byte for a NUL; here an
  // address may fill all 32 bytes.
  fields::WriteFullWidthText(Data(), kManagerAddressesField + kManagerAddressSize * i,
                             kManagerAddressSize, address);
}

std::uint16_t CHx5mConfigData::GetManagerPort(int i) const {
  if (i < 0 || i >= kManagerEntries) {
    LogOnce("GetManagerPort", "manager entry", i);
    return 0;
  }
  return GetU16(kManagerPortsField + 2 * i);
}

void CHx5mConfigData::SetManagerPort(int i, std::uint16_t port) {
  if (i < 0 || i >= kManagerEntries) {
    LogOnce("SetManagerPort", "manager entry", i);
    return;
  }
  SetU16(kManagerPortsField + 2 * i, port);
}

std::array<std::uint8_t, CHx5mConfigData::kAccessCodeSize> CHx5mConfigData::GetAccessCodeRecord(
    int i) const {
  std::array<std::uint8_t, kAccessCodeSize> record{};
  if (i < 0 || i >= kAccessCodeEntries) {
    LogOnce("GetAccessCodeRecord", "access-code entry", i);
    return record;
  }
  GetBytes(kAccessCodesField + kAccessCodeSize * i, record.data(), record.size());
  return record;
}

bool CHx5mConfigData::SetAccessCodeRecord(int i, const std::uint8_t* record) {
  if (i < 0 || i >= kAccessCodeEntries) {
    LogOnce("SetAccessCodeRecord", "access-code entry", i);
    return false;
  }
  // The 50 bytes are stored as given, so the caller must have scrambled them already.
  SetBytes(kAccessCodesField + kAccessCodeSize * i, record, kAccessCodeSize);
  return true;
}

// The lock is held from the clearing to the last field, so accessors in other threads never see a
// half-built record. Fields not set below stay 0, the management state among them.
void CHx5mConfigData::SetInstallerValues(const InstallerChoices& choices) {
  Lock lock(lock_);
  std::uint8_t* d = Data();
  std::memset(d, 0, kLength);
  const bool member = choices.role == kMember;

  d[kOperatingModeOffset] = choices.role;
  // A member gets 0 for both signals whatever the choices say, because their defaults are true.
  d[kLowBatterySignalField] = !member && choices.lowBatterySignal ? 1 : 0;
  d[kUpsStopSignalField] = !member && choices.upsStopSignal ? 1 : 0;
  d[kCommunicationTypeField] = choices.communicationType;
  fields::WriteU16(d, kLowestPortField, kLowestPortOffered);
  fields::WriteU16(d, kHighestPortField, kHighestPortOffered);
  fields::WriteText(d, kPortPatternField, kPortTextSize, kPortPattern);
  if (!member) fields::WriteText(d, kUpsPortField, kPortTextSize, choices.upsPort);
  fields::WriteU16(d, kUnreadWord1Field, kInstallerWords[0]);
  fields::WriteU16(d, kUnreadWord2Field, kInstallerWords[1]);
  fields::WriteU16(d, kUnreadWord3Field, kInstallerWords[2]);

  for (int i = 0; i < kAccessCodeEntries; ++i) {
    // All four entries start with the same code. Each is scrambled as its own buffer, so positions
    // count from the entry's start and one record can be unscrambled alone; the two bytes after
    // the text are 0 from the clearing and are scrambled too.
    std::uint8_t* entry = d + kAccessCodesField + kAccessCodeSize * i;
    fields::WriteText(entry, 0, kAccessCodeTextSize, choices.accessCode);
    ScrambleBytes(entry, kAccessCodeSize);
  }

  fields::WriteU32(d, kMeasureLogDaysField, kMeasureLogDays);
  fields::WriteU32(d, kMeasureLogRateField, kMeasureLogMinutes);
  // The alert modem takes the first port the UPS does not use.
  const bool upsOnCom1 = !member && choices.upsPort == "COM1";
  // With the UPS on COM1 the modem gets COM2; with the UPS on COM2 it gets COM1. A member also
  // gets COM1, since its upsPort, "COM1" by default, is ignored.
  fields::WriteText(d, kModemPortField, kPortTextSize, upsOnCom1 ? "COM2" : "COM1");

  if (choices.role == kController) {
    fields::WriteText(d, kGroupNameField, kGroupNameSize, choices.groupName);
  }
  if (member) {
    // Other roles keep a node kind of 0 and empty manager entries; a member fills entries 0 to 3,
    // and entry 4 stays zero.
    fields::WriteU16(d, kManagerNodeKindField, kManagedByControllers);
    for (int i = 0; i < kControllerEntries; ++i) {
      fields::WriteFullWidthText(d, kManagerAddressesField + kManagerAddressSize * i,
                                 kManagerAddressSize, choices.controllerAddresses[i]);
      fields::WriteU16(d, kManagerPortsField + 2 * i, choices.controllerPorts[i]);
    }
  }
  d[kPopUpField] = 1;
}
