// A stand-alone control on the test's own root, its measurement log played
// by the test's thread: the set-up and tear-down the control's tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "agent/control/stand_alone.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/thread_messages.h"
#include "support/eventually.h"
#include "support/temp_root.h"

class StandaloneControlFixture : public testing::Test {
 protected:
  using Config = CHx5mConfigData;

  StandaloneControlFixture() {
    ResetSystemInfoCache();  // the program folder is this test's
    self_ = hx5::CurrentThreadId();
    hx5::OpenMessageQueue(self_);
    {
      // A run of the service starts in phase 0.
      hx5m::ServiceStatusLock lock;
      hx5::fields::WriteU32(hx5m::GetServiceStatus().GetDataPointer(), 0, 0);
    }
    hx5m::ResetExclusiveUse();
    hx5m::ClearSuspendFlag();
  }
  ~StandaloneControlFixture() override {
    if (control_) {
      control_->PostQuit(0);
      control_->WaitForEnd();
      control_.reset();
    }
    hx5m::SetConfigData(nullptr);
    hx5m::SetControlBusy(false);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, 0);
    hx5m::ResetExclusiveUse();
    hx5::CloseMessageQueue(self_);
    ResetSystemInfoCache();
  }

  // A stand-alone PC without a UPS link ("COM1", no communication type).
  void WriteStandaloneConfig() {
    Config::InstallerChoices choices;
    choices.role = Config::kStandAlone;
    choices.communicationType = 0;
    choices.upsPort = "COM1";
    config_ = std::make_unique<Config>();
    config_->SetInstallerValues(choices);
    config_->WriteFile();
    hx5m::SetConfigData(config_.get());
  }

  // Starts the control with services (no IPC window, a short stagger, the
  // test's thread as measurement log) and waits for its running phase.
  void StartControl(CHx5mControlServices services = {}) {
    services.withIpcWindow = false;
    services.staggerDelay = 30;
    services.measureLog = [this](CHx5aThread&) { return self_; };
    control_ = std::make_unique<CHx5mUpsStandalonControl>(0, services);
    control_->SetConfigRead(true);
    ASSERT_TRUE(control_->CreateThread());
    ASSERT_TRUE(hx5test::Eventually([] { return hx5m::GetServicePhase() == hx5m::kPhaseRunning; }))
        << "phase " << hx5m::GetServicePhase() << "\n" << temp_.DiagLogText();
  }

  hx5test::TempRoot temp_;
  hx5::ThreadId self_ = 0;
  std::unique_ptr<Config> config_;
  std::unique_ptr<CHx5mUpsStandalonControl> control_;
};
