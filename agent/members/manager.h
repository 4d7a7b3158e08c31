// CHx5mSeqUmcUmmMemberManager: on a controller, the thread that serves
// one member PC from its first status report (35) on. It fetches the
// member's node information and enters the member in the device table,
// sends it its shutdown timing and the group's access code, then keeps it
// supplied with the UPS record and the controller's commands, and watches
// its status reports: 65 seconds without an answered UPS record mark the
// member lost (device state 31) and end the sequence.
//
// The member is the sender name of its report; only telegrams of member
// kind with that name reach the sequence. A new address of the member is
// adopted only from a status report, which the telegram core takes only
// from the member subnets, and only while the member is out of contact at
// its address (its device state lost or ended): a member in contact that
// reports from elsewhere is someone else using its name, so that report is
// answered 3 and changes nothing. Replies and 127 count only from the
// member's address.
//
// Every telegram to the member names this PC as the member named it in
// its report, so that the member's own pairing finds it.
#pragma once

#include <cstdint>
#include <string>

#include "agent/sequences/seq_base.h"

class CHx5mTelegramOfId;

class CHx5mSeqUmcUmmMemberManager : public CHx5mSeqBase {
 public:
  // Steps.
  static constexpr std::uint32_t kStepNodeInformation = 1025;
  static constexpr std::uint32_t kStepTiming = 1026;
  static constexpr std::uint32_t kStepAccessCode = 1027;
  static constexpr std::uint32_t kStepUpsRecord = 1028;
  static constexpr std::uint32_t kStepDriven = 1029;
  static constexpr std::uint32_t kStepDrivenToo = 1030;
  // Messages of the control and the other threads.
  static constexpr std::uint32_t kScheduleCountdown = 1031;  // wParam: minutes
  static constexpr std::uint32_t kRebootCommand = 2342;
  static constexpr std::uint32_t kTimerShutdownCommand = 2343;
  static constexpr std::uint32_t kShutdownCommand = 2344;
  static constexpr std::uint32_t kUpsPolled = 2346;
  static constexpr std::uint32_t kTimingsChanged = 2347;
  static constexpr std::uint32_t kEndMonitoring = 2348;
  static constexpr std::uint32_t kPowerFailureEnded = 2349;
  static constexpr std::uint32_t kEndMonitoringForSuspend = 2351;
  static constexpr std::uint32_t kPowerFailureStarted = 2537;
  // To the control.
  static constexpr std::uint32_t kDeviceTableFull = 2328;
  static constexpr std::uint32_t kDeviceStateChanged = 2340;
  static constexpr std::uint32_t kDeviceTableChanged = 2341;

  static constexpr int kSilenceSeconds = 65;
  // A periodic value that ends the sequence without marking the member.
  static constexpr int kQuietEnd = 32513;
  // The marker of the current header form; any other makes a VarEzoz III
  // device of the member.
  static constexpr std::uint8_t kCurrentMarker = 0xD2;

  // report: the member's status report that started the sequence.
  CHx5mSeqUmcUmmMemberManager(hx5::ThreadId ownerThreadId, const CHx5mTelegram& report, int runNumber);
  ~CHx5mSeqUmcUmmMemberManager() override;

  const char* GetClassName() const override { return "CHx5mSeqUmcUmmMemberManager"; }
  bool IsRouted() const override { return true; }

  const std::string& GetMemberName() const { return memberName_; }
  int GetRunNumber() const { return runNumber_; }

  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;

  bool OnRequest035(CHx5mTelegram& telegram) override;
  bool OnRequest127(CHx5mTelegram& telegram) override;
  bool OnReply000(CHx5mTelegram& telegram) override;
  bool OnReply140(CHx5mTelegram& telegram) override;
  bool OnReply141(CHx5mTelegram& telegram) override;
  bool OnReply181(CHx5mTelegram& telegram) override;

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnSendFailed() override { PostQuit(0); }
  void OnReplyTimedOut() override { PostQuit(0); }
  void OnPeriodic(int value) override;

 private:
  bool IsOwnMember(const CHx5mTelegram& telegram) const;
  // False (with a log line) for a telegram of the member from an address
  // other than the member's.
  bool FromMemberAddress(const CHx5mTelegram& telegram) const;
  // The member reported from a new address: it is adopted.
  void AdoptAddress(const CHx5mTelegram& report);
  // Whether the member answers at its address (device state 0).
  bool IsInContact() const;

  void SendNodeInformationRequest();
  void SendTiming();
  void SendAccessCode();
  void SendUpsRecord();
  // 29, 30, 31 with the parameters the control kept.
  void SendMemberCommand(std::uint8_t telegramId);
  void SendScheduleCountdown(std::uint64_t minutes);
  void EndMonitoring(std::uint64_t wParam, std::int64_t lParam);

  void AddressAndSend(std::unique_ptr<CHx5mTelegramOfId> telegram, bool waitForReply);
  // The member's device state; a change is told to the control and logged.
  void SetDeviceState(std::uint16_t state);
  // The member's slot in the device table; -1 when it is not there.
  int DeviceSlot() const;
  void PostToControl(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

  std::string memberAddress_;
  const std::string memberName_;
  std::uint32_t memberPort_ = 0;
  const int runNumber_;
  const std::uint8_t headerMarker_;
  bool startingUp_ = true;
  bool resendTiming_ = false;
  const bool memberNamed_;
  const std::string memberDestination_;
};
