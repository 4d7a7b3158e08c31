// CHx5mSeqUmmUmcMember: on a member PC, the thread that serves one of its
// up to four controllers (index 0-3). It finds the controller (by its
// configured address, by a host name, or by searching ports), keeps what
// it learns of it (address, port, the member's identity there, its group
// and host name) in the configuration record and, through the control, in
// the member settings, reports the member to it every 5 to 30 seconds
// (35), notices when it falls silent or ends its monitoring, and takes
// what it sends: the UPS record (141), which drives the member's
// power-failure handling, and the shutdown timing (181).
//
// Steps: 1025 find the controller, 1026 report, 1027 nothing (the report
// period posts the current step). The period is the periodic timer: 5 s
// while searching or after a quiet period, 10 s while the controller is
// gone or several addresses are tried, 25 then 30 s while it talks.
//
// A controller telegram (0, 140, 141, 181, 127) names its controller by
// its sender text; the sequence takes only those that come from that
// controller's real address (for a host name, one of the addresses it
// resolves to) and, once the port is known, from its port. Others are
// logged and dropped, changing nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/peers/controller_connection.h"
#include "agent/sequences/seq_base.h"
#include "agent/ups/link_services.h"

namespace hx5m {
class MemberUpsRecords;
}

class CHx5mSeqUmmUmcMember : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kFindStep = 1025;
  static constexpr std::uint32_t kReportStep = 1026;
  static constexpr std::uint32_t kIdleStep = 1027;
  // From the member control.
  static constexpr std::uint32_t kSuspend = 1028;
  static constexpr std::uint32_t kResume = 1029;
  // To the member control: a key of the member settings to write, the
  // text as the object, lParam = the controller index.
  static constexpr std::uint32_t kPortKey = 2357;
  static constexpr std::uint32_t kAddressKey = 2358;
  static constexpr std::uint32_t kIdentityKey = 2359;
  static constexpr std::uint32_t kGroupKey = 2360;
  static constexpr std::uint32_t kHostKey = 2361;
  // UPS events to the control (2335, lParam = the index).
  static constexpr std::uint16_t kEventLost = 4;
  static constexpr std::uint16_t kEventBack = 5;
  static constexpr std::uint16_t kEventEnded = 200;
  static constexpr std::uint16_t kEventUnresolvable = 292;

  static constexpr std::uint16_t kFirstProbePort = 3069;
  static constexpr std::uint16_t kLastProbePort = 9999;
  static constexpr std::uint16_t kSearchEventPort = 3999;

  // What the sequence works with besides its telegrams; unset parts take
  // the service's own.
  struct Services {
    std::shared_ptr<hx5m::MemberUpsRecords> records;  // none: records are not kept
    hx5::ups::PostFunction postToControl;
    std::function<void(std::uint32_t message)> broadcast;  // to every thread
    std::function<std::vector<std::string>(const std::string& host)> resolve;
    // Communication-event log record (event 7, 8 or 9).
    std::function<void(unsigned char event, const std::string& controllerAddress,
                       const std::string& configuredAddress)>
        writeLog;
  };

  // What it knows of its controller; a copy for other threads.
  struct State {
    std::string controllerAddress;
    std::uint16_t port = 0;
    std::string configuredAddress;
    std::string identity;
    std::string groupName;
    bool lost = false;
    int reportPeriod = 5;
    std::uint64_t messagesHandled = 0;  // thread messages taken so far
  };

  CHx5mSeqUmmUmcMember(hx5::ThreadId owner, hx5m::ControllerConnection connection, Services services = {});
  ~CHx5mSeqUmmUmcMember() override;

  const char* GetClassName() const override { return "CHx5mSeqUmmUmcMember"; }
  bool IsRouted() const override { return true; }
  int Index() const { return index_; }
  State GetState() const;

  // Routing, on the socket thread.
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;
  // Refuses controller telegrams that do not come from the controller.
  bool ExecuteRequest(CHx5mTelegram& telegram) override;

  bool OnRequest127(CHx5mTelegram& telegram) override;
  bool OnRequest141(CHx5mTelegram& telegram) override;
  bool OnRequest181(CHx5mTelegram& telegram) override;
  bool OnReply035(CHx5mTelegram& telegram) override;
  bool OnReply230(CHx5mTelegram& telegram) override;

  // Whether a telegram from source:sourcePort comes from the controller
  // whose addresses are given (dotted texts), and, with a known port (not
  // 0), from that port.
  static bool IsFromController(const std::string& source, std::uint32_t sourcePort,
                               const std::vector<std::string>& addresses, std::uint16_t knownPort);

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnPeriodic(int value) override;
  // Its telegrams are not waited for: replies move no step.
  void OnAllReplied() override {}
  void OnSendFailed() override {}
  void OnReplyTimedOut() override {}

 private:
  enum class Query { kSearch, kStatus };

  void OnFindStep();
  void OnReportStep();
  void OnResumeMessage();
  void Search(Query kind);
  void ProbePorts(Query kind);
  bool ResolveHost();
  void SendQuery(const std::string& address, std::uint16_t port);
  void SendReport(const std::string& address, std::uint16_t port);
  void SetPeriod(int seconds);
  void GoToStep(std::uint32_t step);
  void ForgetControllerAddress();
  void StoreAddressAndPort();
  void MarkLost(std::uint16_t event, unsigned char logEvent, int segmentMode);
  // Logs a refusal of the report for the controller's full device table.
  void NoteRefusal(const CHx5mTelegram& telegram);
  void PostEvent(std::uint16_t code);
  void PostKey(std::uint32_t message, const std::string& text);
  void PostToControl(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);
  void WriteLog(unsigned char event);
  // The real addresses of the controller, dotted; empty when unknown.
  std::vector<std::string> ControllerAddresses();
  void PublishRoutingView();

  bool IsAtSign() const { return !configuredAddress_.empty() && configuredAddress_[0] == '@'; }
  bool IsUnnamed() const { return configuredAddress_.empty() || configuredAddress_[0] == ' '; }
  bool IsNamed() const { return !IsUnnamed() && !IsAtSign(); }

  Services services_;

  int reportCounter_ = 0;
  int silenceCounter_ = 0;
  std::uint16_t lost_ = 0xFFFF;  // not known yet
  const int index_;
  std::uint16_t probePort_ = kFirstProbePort;
  int searchCounter_ = 0;
  std::uint16_t port_ = 0;
  std::string controllerAddress_;
  std::string configuredAddress_;
  std::string identity_;
  std::string groupName_;
  int blankAddressCounter_ = 0;
  std::string hostName_;
  bool unresolvableReported_ = false;
  int reportPeriod_ = 5;
  bool queryOutstanding_ = false;
  std::uint8_t naming_ = 0;
  std::string alternativeHost_;
  std::size_t resolvedIndex_ = 0;
  bool searchEventPosted_ = false;
  int portScanDivisor_ = 1;
  std::uint8_t ownTimingFlag_ = 0;
  std::array<std::uint8_t, 140> ownTiming_{};
  std::vector<std::string> resolved_;
  std::array<std::uint8_t, 32> alarmImage_{};
  // The controller refuses the member for its full device table.
  bool refusedForFullTable_ = false;
  std::uint32_t refusalLoggedAt_ = 0;

  // What the socket thread's routing tests and other threads read.
  mutable std::mutex viewLock_;
  State view_;
};
