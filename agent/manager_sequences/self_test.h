// CHx5mSeqSelfTest: the UPS battery self-test on a controller or a
// stand-alone PC. It takes the managers' start requests (164) and their
// reads of the self-test log (216), asks the UPS link to start the test
// (1048), follows the UPS's self-test status byte as the link reports it
// (1029) through four states, records every outcome in the log ring
// (SETLOG/SELFTEST/HX5SELF.DAT) and tells the requesting manager, and for a
// refused second request the other manager, by telegram (165, 166).
//
// The idle flag says whether a test is known to be running; it survives a
// restart through the entry (kind 10, result 5) written when the service
// ends or suspends during a test.
//
// A log file that exists but cannot be read is left as it is: the run
// starts idle, 216 answers with no entries and nothing is written over it.
#pragma once

#include <cstdint>
#include <functional>

#include "agent/sequences/seq_base.h"
#include "agent/ups/power_state.h"
#include "common/records/self_test_data.h"

// What the sequence needs of the UPS link; unset parts take the service's.
struct CHx5mSelfTestServices {
  // The power state and whether the battery slot held a state without a
  // meaning of its own; default: the UPS link's (5 without a link).
  std::function<hx5::ups::UpsPowerState()> powerState;
  // Asks the UPS link to start the battery test; default: 1048 to the link.
  std::function<bool()> startBatteryTest;
};

class CHx5mSeqSelfTest : public CHx5mSeqBase {
 public:
  // Steps: how the next status report is read.
  static constexpr std::uint32_t kStepStartUp = 1024;
  static constexpr std::uint32_t kStepRequested = 1025;
  static constexpr std::uint32_t kStepRunning = 1026;
  static constexpr std::uint32_t kStepIdle = 1027;
  // Messages.
  static constexpr std::uint32_t kStateNotice = 1028;
  static constexpr std::uint32_t kStatusReport = 1029;  // wParam: the status byte
  static constexpr std::uint32_t kBatteryState = 1030;
  static constexpr std::uint32_t kStartAnswer = 1031;   // wParam: the link's result
  static constexpr std::uint32_t kRecord = 1032;        // wParam kind, lParam result
  static constexpr std::uint32_t kRecordRefused = 1033;
  static constexpr std::uint32_t kPowerFailure = 1034;
  static constexpr std::uint32_t kEndMonitoring = 2348;
  static constexpr std::uint32_t kEndMonitoringForSuspend = 2351;
  // Telegrams.
  static constexpr std::uint8_t kStartRequestId = 164;
  static constexpr std::uint8_t kStateNoticeId = 165;
  static constexpr std::uint8_t kResultNoticeId = 166;
  static constexpr std::uint8_t kLogRequestId = 216;
  // Requester kinds.
  static constexpr std::uint16_t kConsole = 18;
  static constexpr std::uint16_t kDomainMonitor = 49;
  // Entry kinds of the sequence's own.
  static constexpr std::uint16_t kKindRefusal = 6;
  static constexpr std::uint16_t kKindStartUp = 7;
  static constexpr std::uint16_t kKindIdleStart = 8;
  static constexpr std::uint16_t kKindFollowed = 9;
  static constexpr std::uint16_t kKindEnded = 10;

  explicit CHx5mSeqSelfTest(hx5::ThreadId ownerThreadId, CHx5mSelfTestServices services = {});

  const char* GetClassName() const override { return "CHx5mSeqSelfTest"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;

  bool OnRequest164(CHx5mTelegram& telegram) override;
  bool OnRequest216(CHx5mTelegram& telegram) override;
  bool OnReply165(CHx5mTelegram& /*telegram*/) override { return true; }
  bool OnReply166(CHx5mTelegram& /*telegram*/) override { return true; }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  // The notices need no step to go on.
  void OnAllReplied() override {}
  void OnSendFailed() override {}
  void OnReplyTimedOut() override {}
  void OnStepTimeout() override {}

 private:
  void ReadLog();
  void OnStatus(std::uint32_t step, std::uint8_t status);
  void OnStartAnswer(int answer);
  // Sends 166 (unless quiet) and, for every kind but 6, appends the entry
  // and clears the requester.
  void Record(std::uint16_t kind, std::uint16_t result, bool notices);
  void SendStateNotice();
  void SendResultNotice(std::uint16_t to, std::uint16_t result, std::uint16_t kind);
  // The manager's registration byte of the configuration record is set.
  static bool IsRegistered(std::uint16_t manager);
  void GoTo(std::uint32_t step);

  CHx5mSelfTestServices services_;
  int idle_ = 1;
  CHx5mSelfTestData log_;
  bool logUsable_ = true;  // false: the file exists but could not be read
  bool writeFailureLogged_ = false;
  std::uint16_t requester_ = 0;
  std::uint16_t lastStatus_ = 0;
  std::uint16_t powerState_ = 0;
};
