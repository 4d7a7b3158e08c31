// CLoadObject: the device table HX5OBJ.DAT, the equipment one controller
// protects. Up to 64 devices, each with an identity record, a shutdown-
// timing record, a key-in-use flag and a 32-byte key that names it across
// the system. The table has no lock of its own: changes go through the
// group block (CHx5mGroupData), which holds the group lock around them.
//
// Slot numbers and load-segment numbers come from files and peers; a value
// outside 0-63 addresses nothing, and the operation answers as it does for
// "no such device"; each kind of call logs the first such value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/ipc/ipc_data.h"

class CLoadObject : public CIpcData {
 public:
  static constexpr int kMaxDevices = 64;
  static constexpr std::uint32_t kDataLength = 40960;

  // Areas of the table.
  static constexpr std::size_t kRecordSize = 464;
  static constexpr std::size_t kTimingAreaOffset = 29696;
  static constexpr std::size_t kTimingSize = 140;
  static constexpr std::size_t kKeyFlagsOffset = 38656;  // u32 per slot
  static constexpr std::size_t kKeysOffset = 38912;
  static constexpr std::size_t kKeySize = 32;  // no NUL when 32 bytes long

  // Fields of a device record.
  static constexpr std::size_t kIndexField = 0;       // u16, kFreeIndex when free
  static constexpr std::size_t kInUseField = 2;       // u16
  static constexpr std::size_t kDeviceTypeField = 4;  // u16
  static constexpr std::size_t kStateField = 6;       // u16
  static constexpr std::size_t kNodeKindField = 8;    // u16
  static constexpr std::size_t kSegmentField = 10;    // u16
  static constexpr std::size_t kNameField = 12;
  static constexpr std::size_t kNameSize = 50;
  static constexpr std::size_t kOsTextField = 126;
  static constexpr std::size_t kOsTextSize = 25;
  static constexpr std::size_t kVersionField = 151;
  static constexpr std::size_t kVersionSize = 25;
  static constexpr std::size_t kAddressField = 176;
  static constexpr std::size_t kAddressSize = 32;

  // Fields of a shutdown-timing record.
  static constexpr std::size_t kTimingIndexField = 0;     // u16
  static constexpr std::size_t kWinkTimeField = 2;        // u16 seconds
  static constexpr std::size_t kShutdownTimeField = 4;    // u16 minutes
  static constexpr std::size_t kAppTermTimeOutField = 6;  // u16 seconds
  static constexpr std::size_t kShutdownDelayField = 8;   // u16 seconds
  static constexpr std::size_t kCommandFlagField = 10;    // u8
  static constexpr std::size_t kCommandField = 12;
  static constexpr std::size_t kCommandSize = 128;

  static constexpr std::uint16_t kFreeIndex = 0xFFFF;
  static constexpr std::uint16_t kRemovedSegment = 0xFFFF;

  // Node kinds of the devices the service manages.
  static constexpr std::uint16_t kNodeKindController = 12;
  static constexpr std::uint16_t kNodeKindMember = 13;
  static constexpr std::uint16_t kNodeKindVarEzoz = 15;

  // Device states.
  static constexpr std::uint16_t kStateInContact = 0;
  static constexpr std::uint16_t kStateMonitoringEnded = 20;
  static constexpr std::uint16_t kStateNotInContact = 21;
  static constexpr std::uint16_t kStateCommunicationLost = 31;

  // Zero-filled table, path: the program folder and HX5OBJ.DAT.
  CLoadObject();
  // The same, as an IPC record with a reply.
  CLoadObject(std::uint32_t code, std::uint32_t replyMessage, std::uint32_t replyTarget);
  ~CLoadObject() override;

  // The table of a new installation: every slot free (index 0xFFFF), the
  // rest zero.
  void SetDefaults();
  // Frees every in-use device whose index or load segment its field cannot
  // hold (outside 0-63 and not 0xFFFF), with one line for the table; the
  // number refused.
  int RefuseImpossibleEntries();

  // Leading slots in use (stops at the first free one).
  int GetDeviceCount() const;
  // Slots first-63: record zeroed, index kFreeIndex.
  void ClearDevicesFrom(int first);

  // The 464-byte record / 140-byte timing record of a slot; null outside
  // 0-63.
  std::uint8_t* GetDevice(int slot);
  const std::uint8_t* GetDevice(int slot) const;
  std::uint8_t* GetDeviceTiming(int slot);
  const std::uint8_t* GetDeviceTiming(int slot) const;
  // The application-end command of a slot's timing record; empty when it
  // is switched off.
  std::string GetTimingCommandLine(int slot) const;

  // In use and of node kind 12, 13 or 15.
  bool IsDeviceValid(int slot) const;
  bool IsDeviceInUse(int slot) const;
  // Fields of a slot; 0 (empty text) outside 0-63.
  std::uint16_t GetDeviceIndex(int slot) const;
  std::uint16_t GetNodeKind(int slot) const;
  std::uint16_t GetDeviceSegment(int slot) const;
  std::string GetDeviceName(int slot) const;
  std::string GetAddressText(int slot) const;
  std::string GetDeviceKey(int slot) const;
  bool IsKeyInUse(int slot) const;

  // Slot of the in-use device whose key equals key over 32 bytes; -1 when
  // none. An empty key names no device.
  int FindDeviceByName(std::string_view key) const;
  // Load segment of that device; 0 when none.
  std::uint16_t GetDeviceSegmentByName(std::string_view key) const;

  // 1 when the state changed, 0 when it already had that value.
  int SetDeviceState(int slot, std::uint16_t state);
  std::uint16_t GetDeviceState(int slot) const;
  // 11 when a valid device has lost communication, else value.
  int AdjustStateForDevices(int value) const;

  // In-use devices / valid devices of a load segment.
  int CountSegmentRecords(int segment) const;
  int CountSegmentDevices(int segment) const;
  // The n-th in-use device of the segment in slot order and its slot; null
  // and slot 0 when there is none.
  std::uint8_t* GetSegmentDevice(int segment, int n, int* slot);
  // Whether some device index 0-63 is on a different load segment in the
  // other table, or in use in only one of them.
  bool SegmentAssignmentDiffers(const CLoadObject& other) const;

  // First in-use device of node kind 12; 0 when none.
  int FindControllerDevice() const;
  // First valid device of the segment; 0 when none.
  int FindFirstSegmentDevice(int segment) const;

  // The controller first, then the other devices in slot order, numbered
  // 0..n-1, each with its timing record and key; nothing changes when
  // the table has no controller.
  void Compact();

  // The machine name that event texts show: empty for events 222 and 223,
  // else the name of device 0.
  std::string GetMachineNameForEvent(int eventCode) const;

  // Address text of a slot: "*" and at most 30 bytes of the address for a
  // device identified by its installation identity, else at most 31 bytes.
  void SetAddressText(int slot, std::string_view address, bool identity);
  // Key of a slot (32 bytes, NUL-padded) and its key-in-use flag.
  void SetDeviceKey(int slot, std::string_view key);
  void SetKeyInUse(int slot, bool inUse);

 private:
  void SetUp();
  bool SlotInRange(long slot, const char* operation) const;
  bool SegmentInRange(long segment, const char* operation) const;
  void LogOnce(const char* operation, const char* what, long value) const;
  std::uint8_t* Record(int slot) { return Data() + kRecordSize * slot; }
  const std::uint8_t* Record(int slot) const { return Data() + kRecordSize * slot; }
  std::uint8_t* Timing(int slot) { return Data() + kTimingAreaOffset + kTimingSize * slot; }
  const std::uint8_t* Timing(int slot) const {
    return Data() + kTimingAreaOffset + kTimingSize * slot;
  }
  std::uint8_t* Key(int slot) { return Data() + kKeysOffset + kKeySize * slot; }
  const std::uint8_t* Key(int slot) const { return Data() + kKeysOffset + kKeySize * slot; }

  mutable std::mutex loggedLock_;
  mutable std::set<const char*> loggedOperations_;
};

// A key that begins with a blank names a device by its installation
// identity rather than its address.
inline bool IsIdentityKey(std::string_view key) { return !key.empty() && key.front() == ' '; }
