// CHx5mAlertManager: the alert definition of every event code the service
// can raise (0-1023), read from a set of five alert files and written back
// as the customisation; the $-macro values that expand message texts; the
// network-message destination list. One live instance per process (held
// by shared ownership, common/alerts/live_alert_manager.h), and private
// copies made from it (Clone).
//
// The control changes the maps while the UPS link and the list worker
// read them, so every operation takes the manager's lock for its own
// short run; no file is read or written under it. The destination list
// has a lock of its own that every taker tries for 200 ms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/alerts/alert_entry.h"
#include "common/alerts/alert_files.h"

class CHx5mAlarmTables;

class CHx5mAlertManager {
 public:
  static constexpr char kUndefinedMessage[] = "This message is bulding.";
  // Entry 0 of every destination list: the computers logged on to this one.
  static constexpr char kLoggedOnComputers[] = "ログオン中のコンピュータ";
  static constexpr int kListLockTryMs = 200;

  using MacroMap = std::map<std::string, std::string>;  // expanded in name order

  struct TextAction {
    int flag = 0;
    std::string text;
  };
  struct ModemAction {
    int flag = 0;
    int port = 0;
    std::string text;
  };
  struct BroadcastAction {
    int flag = 0;
    int mode = 0;
    std::string target;
  };
  // What the alarm tables need of a defined code.
  struct EventClass {
    std::uint16_t code = 0;
    int category = 0;
    int level = 0;  // as GetEventLevel answers it
    int kind = 0;
  };

  // alertType: 1 or 3.
  explicit CHx5mAlertManager(int alertType = 1);
  virtual ~CHx5mAlertManager();
  CHx5mAlertManager(const CHx5mAlertManager&) = delete;
  CHx5mAlertManager& operator=(const CHx5mAlertManager&) = delete;

  int GetAlertType() const { return alertType_; }

  // Files. Variant 4 (kKeepPaths) keeps the paths of the last load.
  void SetFilePaths(int variant);
  hx5::alerts::AlertFilePaths GetFilePaths() const;
  // 1 when all five files were read. On 0 the manager keeps its entries
  // and its paths, so a later save goes where they came from; the files
  // that could not be read are added to unreadable when it is given.
  int Load(int variant, std::vector<std::string>* unreadable = nullptr);
  // 1 when all five files were written; 0 at the first that fails.
  int Save(int variant);

  // A new manager of the same type with a copy of everything.
  std::unique_ptr<CHx5mAlertManager> Clone() const;
  // Paths, macros (source values replace), entries (the source's replace
  // or add; entries only this manager has stay) and the destination list.
  void CopyFrom(const CHx5mAlertManager& source);

  // Lookups; an undefined code answers the defaults in brackets.
  int GetEventCount() const;
  bool IsDefined(int code) const;
  std::optional<CHx5mAlertEntry> GetEntry(int code) const;
  std::vector<EventClass> GetEventClasses() const;
  int GetCategory(int code) const;  // (0)
  bool IsUpsAlarmEvent(int code) const;
  int GetEventLevel(int code) const;  // (2); a stored Pending also answers 2
  const char* GetEventLevelText(int code) const;
  int GetEventKind(int code) const;  // (2)
  const char* GetEventKindText(int code) const;
  int GetColourCode(int code) const;  // (0)
  int GetDelay(int code) const;       // (0)
  int GetDisplay(int code) const;     // (1)
  std::string GetMessageText(int code) const;  // (kUndefinedMessage)
  std::string GetMacroExpandedMessage(int code) const;
  // The same with some macros given other values for this one expansion.
  std::string GetMacroExpandedMessage(int code, const MacroMap& overrides) const;
  TextAction GetCommand(int code) const;
  TextAction GetEmail(int code) const;
  ModemAction GetModem(int code) const;
  BroadcastAction GetBroadcast(int code) const;
  bool HasAnyAction(int code) const;
  // 2 (warning) for a defined CommAlarm or UPSAlarm outbreak of stored
  // level Minor or Major and for an undefined code, else 1 (information).
  int GetEventLogSeverity(int code) const;

  // Changes; nothing happens for an undefined code.
  void SetMessageText(int code, std::string_view text);
  void SetDelay(int code, int delay);
  void SetDisplay(int code, int display);
  void SetCommand(int code, int flag, std::string_view text);
  void SetEmail(int code, int flag, std::string_view text);
  void SetModem(int code, int flag, int port, std::string_view text);
  void SetBroadcast(int code, int flag, int mode, std::string_view target);
  void SetMacroValue(std::string_view name, std::string_view value);
  MacroMap GetMacros() const;

  // The network-message destination list, under its lock.
  int GetBroadcastDestinationCount() const;
  std::string GetBroadcastDestination(int index) const;  // "" outside the list
  std::vector<std::string> GetBroadcastDestinations() const;
  bool SetBroadcastDestinations(std::vector<std::string> list);

  // The process-wide alarm tables (common/alerts/alarm_tables.h) with this
  // manager's definitions.
  int LoadAlarmMap();
  int FilterUpsEvent(int code, int value, std::uint32_t time, std::uint32_t extra, int ups);
  void SetApplicableEventsFromAlarms(std::span<const std::uint8_t> alarms);
  void SetApplicableEventBits(const std::uint8_t* bits128);
  int GetHighestActiveAlarmLevel() const;

 private:
  template <typename Change>
  void ChangeEntry(int code, Change change);

  const int alertType_;

  mutable std::mutex mapLock_;
  hx5::alerts::AlertFilePaths paths_;
  MacroMap macros_;
  hx5::alerts::AlertEntryMap entries_;

  mutable std::timed_mutex listLock_;
  std::vector<std::string> destinations_;
};
