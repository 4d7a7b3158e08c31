// CHx5mEventAction: what the control does with a UPS event once the
// event-state filter passed it, and the alert customisation requests of
// the console and the status monitor.
// - WriteEventLog: one event-log line (CHx5mEventLogWriter) when the
//   configured filter bits take the event's level;
// - BuildEventMessage: the pop-up record the status monitor shows (at
//   most 100 kept, the oldest dropped);
// - the four actions (command, network message, e-mail, modem) with their
//   texts expanded, through the library, and the same as test sends;
// - the setting requests, which read the defaults copy when one exists,
//   else the live manager, and change a working copy that the commit
//   hands to the live manager and saves.
// Everything runs on the control thread. The library runs each action on
// a thread of its own, so nothing here waits for one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "agent/alerts/alert_actions.h"
#include "common/alerts/event_log_writer.h"
#include "common/ipc/ipc_records.h"

class CHx5mAlertManager;

// What the event action needs of the rest of the service; unset parts
// take the service's own (the library's actions, the device table's
// machine name).
struct CHx5mEventActionServices {
  CHx5mAlertActions* actions = nullptr;
  std::function<std::string(int eventCode)> machineName;
};

class CHx5mEventAction {
 public:
  // Result codes of the operations.
  static constexpr int kDone = 0;
  static constexpr int kRefused = 3;    // code 1024 or more, or no such action
  static constexpr int kFileError = 6;  // save or defaults load failed

  static constexpr std::size_t kMaxPopups = 100;
  static constexpr char kTestPrefix[] = "TESTING: ";
  static constexpr std::uint16_t kAllDestinations = 0xFFFF;

  using Services = CHx5mEventActionServices;

  explicit CHx5mEventAction(std::shared_ptr<CHx5mAlertManager> live);
  CHx5mEventAction(std::shared_ptr<CHx5mAlertManager> live, Services services);
  virtual ~CHx5mEventAction();
  CHx5mEventAction(const CHx5mEventAction&) = delete;
  CHx5mEventAction& operator=(const CHx5mEventAction&) = delete;

  // Minutes 1000, segment 0, then the live manager loads the variant;
  // the load's result (1 or 0).
  int Initialise(int variant);
  // After the control made the manager anew: it becomes the live one,
  // existing working and defaults copies are made again from it, and it
  // loads the variant. 0 for a null manager, else the load's result.
  int Rebind(std::shared_ptr<CHx5mAlertManager> manager, int variant);

  const std::shared_ptr<CHx5mAlertManager>& LiveManager() const { return live_; }

  // The event's value (its minutes) and segment, set by the control when
  // it handles an event and again before that event's command action.
  void SetEventValues(std::uint16_t minutes, std::uint16_t segment);
  std::uint16_t Minutes() const { return minutes_; }
  std::uint16_t Segment() const { return segment_; }

  // Event log: level 1 needs filter bit 0, level 3 bit 2, other levels bit 1.
  void WriteEventLog(int eventCode, std::uint16_t filterBits, std::uint16_t minutes, std::uint16_t segment);

  // Pop-up records: the new one is already in the list.
  CHx5mEventMessage* BuildEventMessage(int eventCode, std::uint32_t time, std::uint16_t minutes,
                                       std::uint16_t segment, std::string_view extraText);
  CHx5mEventMessage* FindUndelivered();
  void MarkAllUndelivered();
  const std::deque<std::unique_ptr<CHx5mEventMessage>>& Popups() const { return popups_; }

  // The actions. test: a test send (a fresh copy of the live manager,
  // "TESTING: " in front of mailed and sent texts, $MINUTES 999,
  // $SEGMENT 99).
  int TestCommandAction(std::span<std::uint8_t> request, bool test);
  int TestModemAction(std::span<std::uint8_t> request, bool test);
  int TestEmailAction(std::span<std::uint8_t> request, bool test);
  int TestBroadcastAction(std::span<std::uint8_t> request, bool test);
  std::string ExpandActionText(std::string_view text, const CHx5mAlertManager& manager, int eventCode,
                               std::uint16_t minutes, std::uint16_t segment, bool test) const;
  // The command line with each macro value kept inside its argument.
  std::string ExpandCommandLine(std::string_view commandLine, const CHx5mAlertManager& manager, int eventCode,
                                std::uint16_t minutes, std::uint16_t segment, bool test) const;

  // The actions of an event as the control runs them once its delay has
  // passed: minutes and segment from the event, then command, network
  // message, e-mail and modem, each when it is switched on.
  void RunEventActions(int eventCode, std::uint16_t value, std::uint16_t segment);

  // Setting requests on the payload of the alert-setting telegrams.
  int GetCommandSetting(std::span<std::uint8_t> request);
  int SetCommandSetting(std::span<std::uint8_t> request);
  int GetEmailSetting(std::span<std::uint8_t> request);
  int SetEmailSetting(std::span<std::uint8_t> request);
  int GetModemSetting(std::span<std::uint8_t> request);
  int SetModemSetting(std::span<std::uint8_t> request);
  int GetBroadcastSetting(std::span<std::uint8_t> request);
  int SetBroadcastSetting(std::span<std::uint8_t> request);
  int GetBroadcastUserCount(std::span<std::uint8_t> request);
  int GetBroadcastUser(std::span<std::uint8_t> request);
  int GetCustomizedEventCount(std::span<std::uint8_t> request);
  int GetEventSettings(std::span<std::uint8_t> request);
  int SetEventSettings(std::span<std::uint8_t> request);
  int CommitSettings();
  int LoadDefaultSettings();

  // The power-log operations (append, clear, counts, reads, export) live in
  // CHx5mPowerLog (agent/alerts/power_log.h).

  bool HasWorkingCopy() const { return working_ != nullptr; }
  bool HasDefaultsCopy() const { return defaults_ != nullptr; }

  // Texts of the minutes and the segment: segment 0 is the whole UPS
  // ("全体"), 255 no segment ("").
  static std::string MinutesText(std::uint16_t minutes);
  static std::string SegmentText(std::uint16_t segment);

 private:
  CHx5mAlertManager& Reading();
  CHx5mAlertManager& Working();
  CHx5mAlertActions& Actions();
  std::string MachineName(int eventCode) const;
  std::string MessageBody(const CHx5mAlertManager& manager, int eventCode, bool test) const;

  std::shared_ptr<CHx5mAlertManager> live_;
  std::unique_ptr<CHx5mAlertManager> working_;
  std::unique_ptr<CHx5mAlertManager> defaults_;
  bool defaultsCountFlag_ = false;
  bool defaultsNamesFlag_ = false;
  std::uint16_t minutes_ = 1000;
  std::uint16_t segment_ = 0;
  std::deque<std::unique_ptr<CHx5mEventMessage>> popups_;
  Services services_;
  CHx5mLibraryAlertActions libraryActions_;
  CHx5mEventLogWriter eventLog_;
};
