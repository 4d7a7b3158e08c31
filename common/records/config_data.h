// CHx5mConfigData: the configuration record HX5Status.CFG of one protected
// PC, 1,016 bytes in the program folder. It says how the PC reaches its UPS
// (communication type, ports, contact signals), which role the service
// plays, the measurement-log settings, the access codes and the management
// links (domain monitor, a member's controllers, the registered console).
// The service and the status monitor each hold one instance.
//
// Several threads read and change single fields, so every accessor below
// takes the record lock, and the file is written from a snapshot taken
// under it. Data() still gives the raw bytes, for code that owns the record
// alone (setup tools, start-up before other threads run).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/ipc/ipc_data.h"
#include "platform/sync.h"

class CHx5mConfigData : public CIpcData {
 public:
  static constexpr std::uint32_t kLength = 1016;

  // Fields (offset; u8 unless a width is named).
  static constexpr std::size_t kLowBatterySignalField = 0;  // contact signal in use
  static constexpr std::size_t kUpsStopSignalField = 1;     // contact signal in use
  static constexpr std::size_t kCommunicationTypeField = 2;
  static constexpr std::size_t kPortParameterField = 3;
  static constexpr std::size_t kLowestPortField = 4;        // u16
  static constexpr std::size_t kHighestPortField = 6;       // u16
  static constexpr std::size_t kPortPatternField = 8;       // text
  static constexpr std::size_t kPortTextSize = 64;
  static constexpr std::size_t kUpsPortField = 72;          // text
  static constexpr std::size_t kPortParameter2Field = 136;
  static constexpr std::size_t kPortParameter3Field = 138;  // u16
  static constexpr std::size_t kUnreadWord1Field = 140;     // u16
  static constexpr std::size_t kUnreadWord2Field = 142;     // u16
  static constexpr std::size_t kUnreadWord3Field = 144;     // u16
  static constexpr std::size_t kBatteryTestIntervalField = 146;  // u16 days
  static constexpr std::size_t kBatteryTestMonthField = 148;
  static constexpr std::size_t kBatteryTestDayField = 149;
  static constexpr std::size_t kBatteryTestYearField = 150;  // u16
  static constexpr std::size_t kAccessCodesField = 152;      // 4 x 50, scrambled
  static constexpr std::size_t kMeasureLogDaysField = 356;   // i32
  static constexpr std::size_t kMeasureLogRateField = 360;   // i32 minutes
  static constexpr std::size_t kBaudRateField = 364;         // u16
  static constexpr std::size_t kModemPortField = 416;        // text
  static constexpr std::size_t kOperatingModeOffset = 480;
  static constexpr std::size_t kGroupNameField = 746;        // text
  static constexpr std::size_t kGroupNameSize = 32;
  static constexpr std::size_t kManagerNodeKindField = 778;  // u16
  static constexpr std::size_t kManagerAddressesField = 780;  // 5 x 32, NUL not guaranteed
  static constexpr std::size_t kManagerAddressSize = 32;
  static constexpr std::size_t kEventLevelField = 940;        // u16
  static constexpr std::size_t kManagerPortsField = 942;      // 5 x u16
  static constexpr std::size_t kDomainMonitorRegisteredField = 952;
  static constexpr std::size_t kConsoleLinkField = 954;
  static constexpr std::size_t kConsoleAddressField = 955;    // text
  static constexpr std::size_t kConsoleAddressSize = 33;
  static constexpr std::size_t kConsolePortField = 988;       // u16
  static constexpr std::size_t kPopUpField = 992;
  static constexpr std::size_t kManagementStateField = 993;
  static constexpr std::size_t kHealthCheckValueField = 994;  // u16
  static constexpr std::size_t kEventLogFilterField = 996;    // u16
  static constexpr std::size_t kDisplayOrderField = 998;      // u16
  static constexpr std::size_t kLastMemberIdField = 1000;     // u16

  static constexpr int kManagerEntries = 5;
  static constexpr int kAccessCodeEntries = 4;
  static constexpr int kControllerEntries = 4;  // a member's controllers: entries 0-3
  static constexpr std::size_t kAccessCodeSize = 50;

  enum OperatingMode : std::uint8_t { kStandAlone = 0, kController = 1, kMember = 2 };

  // Communication types: 5 the XCP serial protocol; 10 and above contact
  // signals; anything else no serial UPS link.
  static constexpr std::uint8_t kXcpLink = 5;
  static constexpr std::uint8_t kFirstContactSignalType = 10;

  // Manager node kinds at kManagerNodeKindField.
  static constexpr std::uint16_t kManagedByDomainMonitor = 49;
  static constexpr std::uint16_t kManagedByControllers = 17;

  static constexpr int kManagementStates = 5;  // 0-4

  // The access code a new installation starts with.
  static constexpr char kDefaultAccessCode[] = "ups";

  // Zeroed record, path: the program folder and HX5Status.CFG.
  CHx5mConfigData();

  // Reads the file at start; true when the whole record was read. A missing
  // or unreadable file leaves the record zeroed (stand-alone); a file
  // shorter than the record is damaged: its leading bytes fill the record,
  // the rest stay zero, and it is kept as "HX5Status.CFG.bad" before it is
  // first rewritten. Why the record was not read goes to problem, or, when
  // problem is null, to the diagnostic log as an error.
  bool Load(std::string* problem = nullptr);

  // The file operations, under the record lock. A file shorter than the
  // record fills only its leading bytes (the rest keep their values), is
  // logged as a warning and marked damaged; the write goes through a
  // snapshot and keeps the bytes of a longer file beyond the record. The
  // file holds the access codes: it is written with their mode and group
  // (hx5::AccessCodeFilePermissions).
  bool ReadFile() override;
  bool WriteFile() override;
  // Header and data of a whole record (a registration reply of the
  // service); the path stays this file's, the length 1,016 bytes.
  void CopyFrom(const CIpcData& other) override;

  // The whole record, taken under the lock.
  std::array<std::uint8_t, kLength> Snapshot() const;

  // Taken by every accessor; hold it to change several fields as one.
  hx5::CriticalSection& RecordLock() const { return lock_; }

  // Fields by offset. An offset whose field does not lie within the record
  // reads as 0 (empty) and is not written; each kind of call logs it once.
  std::uint8_t GetU8(std::size_t offset) const;
  std::uint16_t GetU16(std::size_t offset) const;
  std::uint32_t GetU32(std::size_t offset) const;
  void SetU8(std::size_t offset, std::uint8_t value);
  void SetU16(std::size_t offset, std::uint16_t value);
  void SetU32(std::size_t offset, std::uint32_t value);
  // Up to the first NUL, never past the field.
  std::string GetText(std::size_t offset, std::size_t size) const;
  // Cut at a character boundary to size - 1 bytes, NUL-terminated.
  void SetText(std::size_t offset, std::size_t size, std::string_view text);
  void GetBytes(std::size_t offset, void* out, std::size_t size) const;
  void SetBytes(std::size_t offset, const void* bytes, std::size_t size);

  // The mode byte as stored; callers check that it is 0-2.
  std::uint8_t GetOperatingMode() const { return GetU8(kOperatingModeOffset); }
  bool IsMemberMode() const { return GetOperatingMode() == kMember; }
  std::uint8_t GetCommunicationType() const { return GetU8(kCommunicationTypeField); }

  // Management-link state (0-4). A move happens when the table of allowed
  // moves permits it or force is set; true when the state was set. A new
  // state outside 0-4 is refused, forced or not.
  std::uint8_t GetManagementState() const { return GetU8(kManagementStateField); }
  bool ChangeManagementState(int newState, bool force);

  // Manager address entry i (0-4): 32 bytes that need not end in a NUL.
  // Outside 0-4: empty, and nothing is written.
  std::string GetManagerAddress(int i) const;
  std::array<std::uint8_t, kManagerAddressSize> GetManagerAddressField(int i) const;
  // Keeps up to 32 bytes, cut at a character boundary.
  void SetManagerAddress(int i, std::string_view address);
  std::uint16_t GetManagerPort(int i) const;
  void SetManagerPort(int i, std::uint16_t port);

  // Access-code record i (0-3), scrambled as stored. Outside 0-3: zeros,
  // and SetAccessCodeRecord refuses (false).
  std::array<std::uint8_t, kAccessCodeSize> GetAccessCodeRecord(int i) const;
  bool SetAccessCodeRecord(int i, const std::uint8_t* record);

  // What a new installation writes.
  struct InstallerChoices {
    OperatingMode role = kStandAlone;
    std::uint8_t communicationType = kXcpLink;
    std::string upsPort = "COM1";    // stand-alone and controller
    std::string groupName;           // controller
    bool lowBatterySignal = true;    // contact signals in use (not on a member)
    bool upsStopSignal = true;
    std::string accessCode = kDefaultAccessCode;
    // A member's controllers, entries 0-3 (empty address: none).
    std::array<std::string, kControllerEntries> controllerAddresses;
    std::array<std::uint16_t, kControllerEntries> controllerPorts{};
  };
  // The whole record as the installer writes it: zeroed, then its values.
  void SetInstallerValues(const InstallerChoices& choices);

 private:
  // Reads the file into the record, quietly; the status and the bytes read.
  int ReadRecordFile(std::string* path, std::size_t* bytesRead);
  bool InRange(std::size_t offset, std::size_t width, const char* operation) const;
  void LogOnce(const char* operation, const char* what, long value) const;

  mutable hx5::CriticalSection lock_;
  // Writes leave one at a time, so the file follows the order of the
  // snapshots.
  std::mutex writeLock_;
  mutable std::mutex loggedLock_;
  mutable std::set<const char*> loggedOperations_;
};
