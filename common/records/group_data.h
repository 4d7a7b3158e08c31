// CHx5mGroupData: HX5GROUP.DAT, the UPS group and status record of a
// controller (latest UPS readings, the group's identity, texts about this
// PC and its UPS, the load-segment slots, the applicable-event set and the
// alarm block), and the changes of the device table that keep it in step.
//
// The group lock is re-entrant and guards the record, the device-table
// edits below and the segment slots; every operation here takes it for its
// whole run. Other threads read single fields without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/ipc/ipc_data.h"
#include "platform/sync.h"

class CLoadObject;
class CSegmentData;

class CHx5mGroupData : public CIpcData {
 public:
  static constexpr std::uint32_t kDataLength = 3924;

  // Fields (u16 unless a size is given).
  static constexpr std::size_t kOutputMetersField = 0;  // UpsMeterSet, 500 bytes
  static constexpr std::size_t kInputMetersField = 500;
  static constexpr std::size_t kBatteryMetersField = 1000;
  static constexpr std::size_t kGroupMarkerField = 1500;
  static constexpr std::uint16_t kNewGroupMarker = 0xFF00;
  static constexpr std::size_t kStartedField = 1502;
  static constexpr std::size_t kGroupWordField = 1504;
  static constexpr std::size_t kGroupNameField = 1508;
  static constexpr std::size_t kGroupNameSize = 32;
  static constexpr std::size_t kSummaryField = 1540;
  static constexpr std::size_t kRegisteredDeviceCountField = 1544;
  static constexpr std::size_t kHostNameField = 1548;
  static constexpr std::size_t kHostNameSize = 50;
  static constexpr std::size_t kOwnNameField = 1598;
  static constexpr std::size_t kOwnNameSize = 32;
  static constexpr std::size_t kOwnPortField = 1630;
  static constexpr std::size_t kAccessCodeField = 1632;  // 50 bytes, scrambled
  static constexpr std::size_t kModelTextField = 1684;
  static constexpr std::size_t kUpsTextSize = 21;  // the four UPS texts
  static constexpr std::size_t kSecondSummaryField = 1706;
  static constexpr std::size_t kUpsSecondTextField = 1708;
  static constexpr std::size_t kUpsFirstTextField = 1729;
  static constexpr std::size_t kFirmwareTextField = 1750;
  static constexpr std::size_t kModelClassField = 1771;  // u8
  static constexpr std::size_t kSerialPortField = 1772;
  static constexpr std::size_t kOsTextField = 1838;
  static constexpr std::size_t kOsTextSize = 25;
  static constexpr std::size_t kVersionTextField = 1863;
  static constexpr std::size_t kVersionTextSize = 25;
  static constexpr std::size_t kSegmentSlotsField = 2176;  // 64 slots of 8 bytes
  static constexpr std::size_t kSegmentSlotSize = 8;
  static constexpr std::size_t kDerivedValuesField = 2688;  // 6 x i32
  static constexpr std::size_t kApplicableEventsField = 2712;
  static constexpr std::size_t kApplicableEventsSize = 128;
  static constexpr std::size_t kAlarmBlockField = 2840;  // UpsAlarmBlock, 1084 bytes

  static constexpr int kSegmentSlots = 64;

  // Fills the 128-byte applicable-event set before every write (the alert
  // manager's flags, most significant bit first).
  using ApplicableEventSource = std::function<void(std::uint8_t* bits)>;

  // Zeroed record, path: the program folder and HX5GROUP.DAT. The file
  // holds a copy of an access code: it is written with the mode and group
  // of such files (hx5::AccessCodeFilePermissions).
  CHx5mGroupData();

  // The record of a new installation: zero, with the new-record marker
  // (the first start fills in the texts).
  void SetDefaults();
  // Refuses what the fields cannot hold, with one line for the file: a
  // registered-device count above 64 (taken as 0 until it is counted
  // again) and segment slots whose in-use word is not 0 or 1 or that are
  // in use with a segment number or position outside 0-63 (made free).
  // The number refused.
  int RefuseImpossibleEntries();

  // The file operations, under the group lock.
  bool ReadFile() override { return ReadLocked(); }
  bool WriteFile() override { return WriteLocked(); }
  bool ReadLocked();
  bool WriteLocked();
  void SetApplicableEventSource(ApplicableEventSource source);

  hx5::CriticalSection& GroupLock() { return groupLock_; }

  // Slot s and entry s of the segment schedule in use for s = 0 and where
  // flags[s] is non-zero; flags of fewer than 64 bytes change nothing.
  void InitSegmentSlots(CSegmentData& schedule, std::span<const std::uint8_t> flags);
  // Moves the slots in use to the front, in order, renumbering their
  // positions; the slots behind them become free.
  void CompactSegmentList();

  // Device-table changes.
  // Number of set key-in-use flags.
  int CountChangedDevices(const CLoadObject& table);
  // Load segment of the device with that key; -1 when none.
  int GetDeviceSegmentByKey(const CLoadObject& table, std::string_view key);
  bool HasDevice(const CLoadObject& table, std::string_view key);
  bool HasFreeDeviceSlot(const CLoadObject& table);
  // Smallest index 0-63 that no in-use record carries; -1 when none.
  int FindFreeDeviceIndex(const CLoadObject& table);
  // A member that registers: nodeRecord is its node-information payload
  // (name at +0, OS text at +50, version text at +75; missing bytes read as
  // empty). A known key only refreshes the texts and the address. A flag
  // of 0xFE makes a VarEzoz III member. 1 added or refreshed, 0 table full
  // (nothing changed).
  int AddMemberDevice(CLoadObject& table, std::string_view address, std::uint8_t flag,
                      std::span<const std::uint8_t> nodeRecord, std::string_view key);
  // Address text of the device with that key; 0 when there is none.
  int SetDeviceHostText(CLoadObject& table, std::string_view text, std::string_view key);
  // Frees the device with that key and compacts the table; false when
  // there is none.
  bool RemoveDevice(CLoadObject& table, std::string_view key);
  // Every in-use record of the table that has an in-use counterpart with
  // the same index in the received table is replaced by it (timing records
  // and keys stay); then every segment calendar is set up again with the
  // request's segment flags (CSegmentData::ResetCalendars).
  void MergeDevices(CLoadObject& table, const CLoadObject& received,
                    std::span<const std::uint8_t> segmentFlags, CSegmentData& schedule);
  // The segment list, then the device table.
  void CompactTables(CLoadObject& table);
  // Own name and port of this PC; the controller's device gets the name as
  // its address text and key.
  void SetOwnNameAndPort(CLoadObject& table, std::string_view name, std::uint16_t port);

  // The group copy of access-code record 0, as the configuration record
  // holds it (scrambled); record holds 50 bytes.
  void SetAccessCodeRecord(const std::uint8_t* record);
  std::uint16_t GetRegisteredDeviceCount() const;

 private:
  void UpdateRegisteredDeviceCount(const CLoadObject& table);
  std::uint8_t* SegmentSlot(int slot) {
    return Data() + kSegmentSlotsField + kSegmentSlotSize * slot;
  }

  hx5::CriticalSection groupLock_;
  ApplicableEventSource applicableEvents_;
};
