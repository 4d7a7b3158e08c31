// A service host in the test's process for telegram tests: the control of
// the role with its socket thread (and without the IPC window), on a
// configuration the test chooses (role, own address, telegram port, a
// member's controllers), inside a TempRoot. Header only: the test
// programs that include it link the control's room.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/control/controller.h"
#include "agent/control/member.h"
#include "agent/control/stand_alone.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/access_code_guard.h"
#include "agent/telegrams/console_sessions.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log_limit.h"
#include "platform/loopback_udp.h"
#include "platform/power_events.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace hx5test {

struct TelegramHostOptions {
  CHx5mConfigData::OperatingMode role = CHx5mConfigData::kController;
  std::string ownAddress = "127.0.0.2";  // empty: known by its identity
  std::uint16_t port = 3169;
  std::vector<std::string> controllers{};  // a member's
  std::string accessCode = "ups";
  // A fake clock the test installed: the start-up's pauses run on it, so
  // the wait for the socket moves it on.
  hx5::FakeTimeSource* clock = nullptr;
  // The sequences the control starts toward its managers; null: the
  // service's.
  ManagementSequenceMaker managementSequences{};
  // What the shutdown sequences are given; unset parts: the service's.
  CHx5mShutdownServices shutdown{};
  // With a source of suspend and resume the control gets its IPC window
  // (on a free loopback port), which takes them from it; null: no window.
  std::function<std::unique_ptr<hx5::PowerEvents>()> powerEvents{};
};

// A maker that starts no sequence: for tests of what a telegram is
// answered, where a change running on would take the peer's next telegrams.
inline ManagementSequenceMaker NoManagementSequences() {
  return [](ManagementSequence, const std::vector<std::uint8_t>&, hx5::ThreadId) {
    return std::unique_ptr<CHx5mSeqBase>();
  };
}

class TelegramHost {
 public:
  TelegramHost(TempRoot& temp, TelegramHostOptions options)
      : temp_(temp), options_(std::move(options)), portLock_(options_.port) {
    std::string services = "hx5um " + std::to_string(options_.port) + "/udp\n";
    if (options_.powerEvents) {
      hx5::LoopbackUdpSocket probe;
      if (probe.Open(0) == 0) services += "hx5umb " + std::to_string(probe.LocalPort()) + "/udp\n";
    }
    temp_.WriteRootFile("etc/services", services);
    hx5::RegistryStore store;
    if (!options_.ownAddress.empty()) {
      store.SetString(hx5::kProductKey, "My IP", options_.ownAddress);
      store.SetDword(hx5::kProductKey, "InstallType", 1);
    }
    store.SetString(hx5::kProductKey, "SetUpID", "000000000001HOSTTEST0001");
    ResetSystemInfoCache();
    hx5::ResetDiagLogLimits();
    hx5m::ClearConsoleSessions();
    hx5m::AccessCodeGuard().Clear();

    config_ = std::make_unique<CHx5mConfigData>();
    CHx5mConfigData::InstallerChoices choices;
    choices.role = options_.role;
    choices.communicationType = 0;  // no serial UPS link: requests are taken at once
    choices.groupName = "TEST";
    choices.accessCode = options_.accessCode;
    for (std::size_t i = 0; i < options_.controllers.size() && i < choices.controllerAddresses.size(); ++i) {
      choices.controllerAddresses[i] = options_.controllers[i];
      choices.controllerPorts[i] = options_.port;
    }
    config_->SetInstallerValues(choices);
    hx5m::SetConfigData(config_.get());
  }

  ~TelegramHost() {
    Stop();
    hx5m::SetConfigData(nullptr);
    hx5m::SetControlBusy(false);
    hx5m::ClearConsoleSessions();
    hx5m::AccessCodeGuard().Clear();
    hx5m::SetSocketState(0);
    ResetSystemInfoCache();
  }

  CHx5mConfigData& config() { return *config_; }
  CHx5mRorIzaduvaControl& control() { return *control_; }
  std::uint16_t port() const { return options_.port; }
  const std::string& address() const { return options_.ownAddress; }

  // Starts the control; true once the socket answers (a 36 from probe).
  bool Start() {
    // As the service's start-up does: the stagger delay comes from the own
    // address, which fixes the local address list.
    CHx5mControlServices services;
    services.withIpcWindow = static_cast<bool>(options_.powerEvents);
    services.powerEvents = options_.powerEvents;
    services.managementSequences = options_.managementSequences;
    services.shutdown = options_.shutdown;
    if (options_.role == CHx5mConfigData::kMember) {
      control_ = std::make_unique<CHx5mUpsMemberControl>(0, services);
    } else if (options_.role == CHx5mConfigData::kStandAlone) {
      control_ = std::make_unique<CHx5mUpsStandalonControl>(0, services);
    } else {
      control_ = std::make_unique<CHx5mRorIzaduvaControl>(0, services);
    }
    control_->SetConfigRead(true);
    // Requests the id table passes on are posted to the known control.
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, control_->GetThreadId());
    if (!control_->CreateThread()) return false;
    return WaitUntilAnswering();
  }

  bool WaitUntilAnswering() {
    TelegramPeer probe("127.0.0.1");
    TelegramDraft ping;
    ping.id = 36;
    ping.addressee = options_.ownAddress.empty() ? "127.0.0.1" : options_.ownAddress;
    ping.addresseeKind = options_.role == CHx5mConfigData::kMember ? 0x13 : 0x11;
    const std::string to = options_.ownAddress.empty() ? "127.0.0.1" : options_.ownAddress;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (probe.Ask(to, options_.port, ping, 100)) return true;
      if (options_.clock) options_.clock->Advance(500);
    }
    return false;
  }

  void Stop() {
    if (!control_) return;
    control_->PostQuit(0);
    control_->WaitForEnd();
    control_.reset();
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
  }

 private:
  TempRoot& temp_;
  TelegramHostOptions options_;
  PortLock portLock_;
  std::unique_ptr<CHx5mConfigData> config_;
  std::unique_ptr<CHx5mRorIzaduvaControl> control_;
};

}  // namespace hx5test
