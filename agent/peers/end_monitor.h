// CHx5mSeqUmcUdmEndMonitor: tells a manager that this service ends its
// monitoring (the own stop or shutdown, a suspend): three telegrams 127,
// the first at once and then one every stagger delay, after which the
// thread quits. The domain monitor (configuration entry 0 and its port) is
// the addressee, or the console (its address record and port);
// CHx5mSeqUmmUmcEndMonitor, the member's variant, tells one of its
// controllers.
//
// The telegrams are not waited for: each goes to the socket thread's send
// operation on this thread, which stops all other sending once a 127 went
// out, until the control resumes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/sequences/seq_base.h"

class CHx5mSeqUmcUdmEndMonitor : public CHx5mSeqBase {
 public:
  enum class Manager { kDomainMonitor, kConsole };

  static constexpr std::uint32_t kSendStep = 1025;
  static constexpr std::uint8_t kMonitoringEndedId = 127;
  static constexpr int kSends = 3;

  // value0, value1: payload u16 0 and 2 of every 127.
  CHx5mSeqUmcUdmEndMonitor(hx5::ThreadId owner, std::uint16_t value0, std::uint16_t value1,
                           Manager manager = Manager::kDomainMonitor);

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmEndMonitor"; }
  int SentCount() const { return sent_; }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  // Addresses the telegram to the manager.
  virtual void Address(CHx5mTelegram& telegram);

 private:
  void OnSendStep();

  const std::uint16_t value0_;
  const std::uint16_t value1_;
  const Manager manager_;
  int sent_ = 0;
  std::uint32_t timerId_ = 0;
};

// The member's end of monitoring toward controller `index`: the address
// and port its telegrams go to, the controller's name (the addressee text)
// and the member's identity there (the sender text).
class CHx5mSeqUmmUmcEndMonitor : public CHx5mSeqUmcUdmEndMonitor {
 public:
  struct Target {
    std::string address;
    std::uint16_t port = 0;
    std::string controllerName;
    std::string identity;
  };

  CHx5mSeqUmmUmcEndMonitor(hx5::ThreadId owner, std::uint16_t value0, std::uint16_t value1, Target target);

  const char* GetClassName() const override { return "CHx5mSeqUmmUmcEndMonitor"; }

 protected:
  void Address(CHx5mTelegram& telegram) override;

 private:
  const Target target_;
};
