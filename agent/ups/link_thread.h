// CHx5MProtocol: the UPS link thread of a controller or stand-alone PC.
// It connects by the communication type of the configuration record (the
// serial XCP link, contact signals, or none), polls the UPS every second
// and reads it every 5 s, publishes the record and the decoded blocks
// under the link lock, and turns every change into UPS events for the
// control thread. On a member PC the same tables hold the records of the
// controllers' UPSs and the same change detection runs over them.
//
// Steps: 1034 connect (every 5 s until linked) -> 1035 poll (every 1 s)
// -> 1036 lost (on a drop-link request, or when the port failed) -> 1034;
// 1037 stopped ends the cycle when a poll finds the running flag cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "agent/sequences/seq_base.h"
#include "agent/ups/alarm_event_source.h"
#include "agent/ups/change_detection.h"
#include "agent/ups/commands.h"
#include "agent/ups/info_block.h"
#include "agent/ups/link_services.h"
#include "agent/ups/outlet_table.h"
#include "agent/ups/power_state.h"
#include "agent/ups/published_blocks.h"
#include "agent/ups/reader.h"
#include "agent/ups/reconfiguration.h"
#include "agent/ups/record_tables.h"
#include "agent/xcp/contact_signal_port.h"
#include "agent/xcp/serial_link.h"

class CHx5mConfigData;
class CHx5mModelData;
class CLoadObject;
class CSegmentData;

class CHx5MProtocol : public CHx5mSeqBase {
 public:
  // Steps.
  static constexpr std::uint32_t kConnectStep = 1034;
  static constexpr std::uint32_t kPollStep = 1035;
  static constexpr std::uint32_t kLostStep = 1036;
  static constexpr std::uint32_t kStoppedStep = 1037;
  // Requests of the sequences and the control.
  static constexpr std::uint32_t kStopShort = 1039;
  static constexpr std::uint32_t kStopLong = 1040;
  static constexpr std::uint32_t kStopPermanent = 1041;
  static constexpr std::uint32_t kApplyScheduledStates = 1042;
  static constexpr std::uint32_t kPowerFailureSwitching = 1043;
  static constexpr std::uint32_t kSwitchSegmentOff = 1044;
  static constexpr std::uint32_t kRelayToControl = 1045;
  static constexpr std::uint32_t kTimedSwitch = 1046;
  static constexpr std::uint32_t kDropLink = 1047;
  static constexpr std::uint32_t kBatteryTest = 1048;
  static constexpr std::uint32_t kPause = 1049;
  static constexpr std::uint32_t kResume = 1050;
  static constexpr std::uint32_t kShutLink = 2348;
  // Posted to the control.
  static constexpr std::uint32_t kAlarmMapSet = 2333;
  static constexpr std::uint32_t kTakeStatusCopy = 2334;
  static constexpr std::uint32_t kPollBroadcast = 2346;
  static constexpr std::uint32_t kRelayedNotice = 2142;
  // Posted to the self-test thread.
  static constexpr std::uint32_t kAlarmsChanged = 1028;

  static constexpr std::uint32_t kConnectRetryMs = 5000;
  static constexpr std::uint32_t kPollMs = 1000;
  // wParam of the lost step when the port failed under the poll.
  static constexpr std::uint64_t kPortLost = 1;
  // Long enough for a UPS read under way and the stop's own exchanges.
  static constexpr std::uint32_t kExecutorTimeoutMs = 30000;
  // The telegram whose reply the link fills (FillUpsStateReply).
  static constexpr std::uint8_t kUpsStateTelegram = 163;

  // services: what the link needs of the rest of the service; the data
  // blocks it names must outlive the thread.
  CHx5MProtocol(hx5::ThreadId ownerThreadId, hx5::ups::UpsLinkServices services);
  ~CHx5MProtocol() override;

  const char* GetClassName() const override { return "CHx5MProtocol"; }
  // Clears the running flag first, so an exchange under way ends.
  bool PostQuit(int exitCode) override;
  void ResetState() override;
  // The control's suspend.
  void ClearRunning() { running_ = false; }

  // For other threads; each answers a copy taken under the link lock.
  hx5m::UpsUnitRecord CopyUpsRecord() const { return tables_.CopyUpsRecord(); }
  hx5::ups::UpsStatusFlags GetUpsStatusFlags() const { return published_.StatusFlags(); }
  hx5::ups::UpsMeterSet GetUpsOutputMeters() const { return published_.OutputMeters(); }
  hx5::ups::UpsMeterSet GetUpsInputMeters() const { return published_.InputMeters(); }
  hx5::ups::UpsMeterSet GetUpsBatteryMeters() const { return published_.BatteryMeters(); }
  hx5::ups::UpsAlarmBlock GetUpsAlarmBlock() const { return published_.AlarmBlock(); }
  std::uint16_t GetLinkState() const { return published_.LinkState(); }
  // 5 while the link is down, else from the battery state; a state with no
  // meaning of its own gives 4 and sets the flag IsUpsPowerStateUnknown
  // reads (and clears).
  std::uint16_t GetUpsPowerState();
  bool IsUpsPowerStateUnknown();
  int GetCommFailFlag() const { return detector_.GetCommFailFlag(); }
  std::uint32_t GetCommFailTime() const { return detector_.GetCommFailTime(); }
  int GetPortFailFlag() const { return detector_.GetPortFailFlag(); }
  std::uint32_t GetPortFailTime() const { return detector_.GetPortFailTime(); }
  std::uint8_t GetUpsModelClass() const { return modelClass_; }
  // On the link thread (or through CallOnLinkThread): it reads what the
  // reads decode.
  std::array<std::uint8_t, hx5::ups::kUpsInfoSize> BuildUpsInfo() const;
  // The payload of telegram 163: the power state at +4, the status-flag
  // block at +8 and the time at +508 (over the block's last, zero, bytes).
  void FillUpsStateReply(std::uint8_t* payload, std::size_t size);

  // Runs operation on the link thread, between its polls, and answers its
  // result; kCommandStopped when the link thread did not run it within
  // timeoutMs (it has ended, or is stuck in an exchange).
  int CallOnLinkThread(std::function<int(hx5::xcp::UpsCommands&)> operation, std::uint32_t timeoutMs);

  // Telegram 163 (the UPS state for the self-test page) is taken here: the
  // link is in the routing map.
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool OnRequest163(CHx5mTelegram& telegram) override;

  // The telegram executors, on the thread that executes the telegram; their
  // exchanges never overlap the link thread's own.
  int ExecuteUpsRequest(std::span<const std::uint8_t> payload) { return commands_->ExecuteUpsRequest(payload); }
  // Telegram 33's stop goes through the link thread's queue.
  int ExecuteControlBlock(std::span<const std::uint8_t> payload);
  int ExecuteRawRequest(std::span<const std::uint8_t> payload) { return commands_->ExecuteRawRequest(payload); }
  bool AcceptRequest() const { return commands_->AcceptRequest(); }
  bool IsBatteryTestSupported() const { return commands_->IsBatteryTestSupported(); }

  // A member PC's UPS records (index 0-3), on the member's sequence thread.
  bool StoreRemoteUpsRecord(const std::uint8_t* record, std::size_t size, int index, bool whole);
  int DetectUpsAlarmChanges(int index);
  bool DetectUpsStatusChanges(int index);
  std::uint32_t GetSegmentAlarmElapsed(int index) const { return tables_.GetSegmentAlarmElapsed(index); }
  // A controller's own UPS.
  std::uint32_t GetOwnAlarmElapsed() const { return tables_.GetOwnAlarmElapsed(); }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;

 private:
  class EventPoster;
  class CommandPoster;
  class ReconfigurationView;

  void OnConnectStep();
  void OnPollStep();
  void OnLostStep(bool portLost);
  void OnStoppedStep();
  void OnResume();
  void OnShutLink();
  void OnStopRequest(int kind, hx5::ThreadMessage& message);
  void CheckUpsConfiguration();

  int ConnectUps();
  int ConnectXcp();
  int ConnectContact();
  void CloseUpsPort();
  void ReportFailure(int code);
  int PollUps();
  int ReadXcp();
  int ReadContact();

  void MarkPortFailed();
  // The open port failed since the link came up.
  bool PortFailed();
  void SetLinkState(int code);
  bool DetectStatusChanges();
  int DetectAlarmChanges();
  void MakeContactAlarmMap();
  void TakeAlarmMap(const hx5::xcp::UpsIdData& id);
  void StoreActiveAlarms(const std::vector<std::uint8_t>& activeBytes, std::uint32_t readTime);
  void StartConnectTimer();
  void StartPollTimer();
  void StopPollTimer();
  std::uint8_t CommType() const;
  std::uint32_t Now() const;

  hx5::ups::UpsLinkServices services_;
  hx5m::UpsRecordTables tables_;
  hx5::ups::UpsPublishedBlocks published_{tables_.LinkLock()};
  std::unique_ptr<EventPoster> eventPoster_;
  hx5m::NoAlarmEventMap noAlarmEvents_;
  hx5m::UpsChangeDetector detector_;
  hx5::xcp::XcpSerialLink xcp_;
  hx5::contact::ContactSignalPort contact_;
  hx5::ups::UpsReader reader_;
  hx5::contact::ContactFlags contactFlags_;
  // Stand in for blocks the services did not name.
  std::unique_ptr<CSegmentData> ownSegments_;
  std::unique_ptr<CLoadObject> ownDevices_;
  hx5::xcp::UpsOutletTable outlets_;
  std::unique_ptr<CommandPoster> commandPoster_;
  std::unique_ptr<hx5::xcp::UpsCommands> commands_;
  std::unique_ptr<ReconfigurationView> reconfigurationView_;
  hx5::ups::NoSegmentScheduleInit noScheduleInit_;
  std::unique_ptr<hx5::ups::UpsReconfiguration> reconfiguration_;

  std::atomic<bool> running_{true};
  bool dropLink_ = false;
  std::atomic<bool> busy_{false};
  bool failureReported_ = false;
  std::uint32_t connectTimer_ = 0;
  std::uint32_t pollTimer_ = 0;
  std::uint32_t lastPollTime_ = 0;
  bool readSinceCopy_ = false;  // a read (or a failed one) since the last status copy
  std::atomic<std::uint8_t> modelClass_{4};
  std::atomic<bool> powerStateUnknown_{false};
};
