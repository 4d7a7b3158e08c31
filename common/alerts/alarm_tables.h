// What turns UPS alarms into events and keeps the alerts quiet while
// nothing changes: the alarm map from HX5ALT.MAP (alarm bit -> occurrence
// and recovery event), the event-state tables that pass the first
// occurrence and the first recovery of an alarm and refuse repeats
// (globally and per UPS 0-3), the applicable-event flags, and the two
// summary levels. One process-wide instance (GetAlarmTables), filled once
// at start-up and kept when the alert manager is made anew; tests make
// their own.
//
// The UPS link thread asks the alarm map and sets the applicable events
// while the control runs the filter: one lock guards the tables, and the
// alert manager is asked for what it knows before the lock is taken.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

class CHx5mAlertManager;

class CHx5mAlarmTables {
 public:
  static constexpr int kUpsCount = 4;
  static constexpr std::uint16_t kNoRecovery = 0xFFFF;
  static constexpr std::uint8_t kArmed = 255;
  static constexpr int kApplicableBitsSize = 128;

  struct StateValue {
    std::uint16_t partner = 0;
    std::uint8_t state = kArmed;
    std::uint8_t spare = 0;
    std::uint32_t time = 0;
    bool operator==(const StateValue&) const = default;
  };
  using StateTable = std::map<std::uint16_t, StateValue>;

  CHx5mAlarmTables();

  // Reads the alarm map (default: HX5ALT.MAP in the program folder) and
  // prepares the tables from it and the manager's definitions. False, with
  // a log line, when the file cannot be read or its first or second line
  // is bad; the tables stay as they were then.
  bool LoadAlarmMap(const CHx5mAlertManager& manager);
  bool LoadAlarmMap(const CHx5mAlertManager& manager, const std::string& path);

  // The mapped event of an alarm bit; -1 when the bit is not mapped.
  int GetAlarmOccurEvent(int alarm) const;
  int GetAlarmRecoverEvent(int alarm) const;

  // The event-state filter: true passes (raise the alert), false refuses.
  bool FilterUpsEvent(const CHx5mAlertManager& manager, int code, int value, std::uint32_t time,
                      std::uint32_t extra, int ups);

  // Highest level among the active UPS-alarm occurrences of the global
  // table; 255 when none is active.
  int GetHighestActiveAlarmLevel(const CHx5mAlertManager& manager) const;
  bool IsEvent14Active() const;
  bool IsUpsEvent16Active(int ups) const;
  std::uint8_t GetPowerEventLevel() const { return powerLevel_.load(); }
  std::uint8_t GetCommEventLevel() const { return commLevel_.load(); }

  // Applicable events from the alarms the connected UPS supports (bit i of
  // byte i / 8, least significant first).
  void SetApplicableEventsFromAlarms(const CHx5mAlertManager& manager, std::span<const std::uint8_t> alarms);
  // The flags as a 128-byte set: code c at byte c / 8, bit 7 - c % 8.
  void GetApplicableEventBits(std::uint8_t* bits128) const;
  void SetApplicableEventBits(const std::uint8_t* bits128);
  bool IsApplicable(int code) const;

  // Copies for tests: ups 0-3, any other value the global tables.
  StateTable OccurrenceTable(int ups) const;
  StateTable RecoveryTable(int ups) const;

 private:
  static constexpr int kGlobal = kUpsCount;  // index of the global tables

  struct AlarmPair {
    std::uint16_t occurrence;
    std::uint16_t recovery;
  };

  void RegisterPair(std::uint16_t occurrence, std::uint16_t recovery);
  static int TableIndex(int ups) { return ups >= 0 && ups < kUpsCount ? ups : kGlobal; }

  mutable std::mutex lock_;
  std::map<std::uint16_t, AlarmPair> alarmMap_;
  std::array<StateTable, kUpsCount + 1> occurrence_;
  std::array<StateTable, kUpsCount + 1> recovery_;
  // Single bytes, read without the lock.
  std::array<std::atomic<std::uint8_t>, 1024> applicable_;
  std::atomic<std::uint8_t> powerLevel_{0};
  std::atomic<std::uint8_t> commLevel_{0};
};

// The process's tables.
CHx5mAlarmTables& GetAlarmTables();

// The process's tables, as the link, the control and the requests ask them.
int GetAlarmOccurEvent(int alarm);
int GetAlarmRecoverEvent(int alarm);
bool IsEvent14Active();
bool IsUpsEvent16Active(int ups);
void GetApplicableEventBits(std::uint8_t* bits128);
std::uint8_t GetPowerEventLevel();
std::uint8_t GetCommEventLevel();
