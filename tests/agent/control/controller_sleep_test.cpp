// A controller put to sleep and woken by the login manager (a stand-in
// logind on a bus of the test's own). With a console on 127.0.0.1 signed
// on, after the resume the console is told to read the management data
// again (112), with management slot 1 held for it until it says it has
// (113); without a signed-on console nothing is sent. A power-failure
// countdown goes on by the time the machine slept. The control's clock is
// a fake one that moves on while the test waits; the sleep itself moves the
// time of day alone, as it does on Linux, whose monotonic clock stands
// still while the machine sleeps.
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "common/file_names.h"
#include "common/records/access_code_text.h"
#include "common/records/record_fields.h"
#include "common/telegram_header.h"
#include "platform/power_events.h"
#include "platform/time_source.h"
#include "support/alert_files_fixture.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/fake_login_manager.h"
#include "support/moving_clock.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::ReceivedDatagram;
using hx5test::TelegramDraft;
using hx5test::TelegramPeer;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr char kConsoleAddress[] = "127.0.0.1";
constexpr std::uint16_t kPort = 3341;
constexpr std::uint8_t kNoticeId = 112;
constexpr std::uint8_t kRereadDoneId = 113;
constexpr std::uint8_t kRequest = 0xFF;
constexpr std::int32_t kConsoleKind = hx5::telegram::kNodeKindConsole;
constexpr std::uint8_t kTelling = 16;
constexpr std::uint32_t kStepMs = 250;
constexpr std::uint32_t kAsleepSeconds = 600;

class ControllerSleepTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::SetTimeSource(&clock_);
    ResetPhase();
    hx5m::ResetExclusiveUse();
    hx5m::ClearSuspendFlag();
    hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "alarm"),
                                     "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n");
    // The controller's timing: no wink, three minutes' countdown, and an
    // application-end wait that outlasts the test.
    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0, .address = kOwnAddress});
    image.SetTiming(0, {.index = 0, .shutdown = 3, .appTerm = 600});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
    ASSERT_TRUE(bus_.Started());
    logind_ = std::make_unique<hx5test::FakeLoginManager>(bus_.address());
    ASSERT_TRUE(logind_->Started());
    const std::string address = bus_.address();
    hx5test::TelegramHostOptions options{.ownAddress = kOwnAddress, .port = kPort, .clock = &clock_};
    options.powerEvents = [address] { return hx5::MakeLogindPowerEvents(address); };
    host_ = std::make_unique<hx5test::TelegramHost>(temp_, std::move(options));
    ASSERT_TRUE(host_->Start()) << Diag();
    ASSERT_TRUE(DriveUntil([&] { return logind_->LockCount() == 1 && logind_->Held(0); }))
        << "the control holds no lock for the sleep\n" << Diag();
  }
  void TearDown() override {
    hx5test::EndWhileTheClockMoves(clock_, kStepMs, [&] { host_.reset(); });
    logind_.reset();
    hx5m::SetShutdownStarted(false);
    hx5m::InitSegmentState();
    ResetPhase();
    hx5m::ClearSuspendFlag();
    hx5m::ResetExclusiveUse();
    hx5::SetTimeSource(nullptr);
  }

  // A run of the service starts in phase 0; a shutdown raises it for good.
  static void ResetPhase() {
    hx5m::ServiceStatusLock lock;
    hx5::fields::WriteU32(hx5m::GetServiceStatus().GetDataPointer(), 0, 0);
  }
  std::string Diag() const { return temp_.DiagLogText(); }
  bool Logged(const std::string& text) const { return Diag().find(text) != std::string::npos; }

  // Moves the clock on, a step at a time while the threads it woke settle,
  // until done (within 60 s of real time).
  template <class Pred>
  bool DriveUntil(Pred done, std::uint32_t stepMs = kStepMs) {
    return hx5test::Eventually(
        [&] {
          if (done()) return true;
          hx5test::StepAndSettle(clock_, stepMs);
          return done();
        },
        std::chrono::seconds(60));
  }

  TelegramDraft Draft(std::uint8_t id, Bytes payload) const {
    return TelegramDraft{.id = id, .addressee = kOwnAddress, .sender = kConsoleAddress, .payload = std::move(payload)};
  }
  void SignOn() {
    const auto announced = console_.Ask(kOwnAddress, kPort, Draft(111, Bytes(160, 0)));
    ASSERT_TRUE(announced) << Diag();
    ASSERT_EQ(announced->result(), 0);
    Bytes check(104, 0);
    const auto code = ScrambledAccessCodeRecord("ups");
    std::memcpy(check.data() + 54, code.data(), code.size());
    const auto checked = console_.Ask(kOwnAddress, kPort, Draft(123, check));
    ASSERT_TRUE(checked) << Diag();
    ASSERT_EQ(checked->result(), 0);
  }

  // The machine sleeps for asleepSeconds and wakes up.
  void SleepAndWake(std::uint32_t asleepSeconds) {
    ASSERT_TRUE(logind_->EmitPrepareForSleep(true));
    // The lock goes back once the control has done its suspend.
    ASSERT_TRUE(DriveUntil([&] { return hx5m::IsSuspendFlag() && !logind_->Held(0); }))
        << "the suspend did not end\n" << Diag();
    clock_.AdvanceTimeOfDay(asleepSeconds);
    ASSERT_TRUE(logind_->EmitPrepareForSleep(false));
    ASSERT_TRUE(DriveUntil([&] { return !hx5m::IsSuspendFlag(); })) << "no resume\n" << Diag();
  }

  // The next request of id to the console within realMs, while the clock
  // moves on; other datagrams are passed over.
  std::optional<ReceivedDatagram> ConsoleReceives(std::uint8_t id, int steps) {
    for (int i = 0; i < steps; ++i) {
      while (auto datagram = console_.Receive(1)) {
        if (datagram->id() == id && datagram->result() == kRequest) return datagram;
      }
      hx5test::StepAndSettle(clock_, kStepMs);
    }
    return std::nullopt;
  }

  hx5::FakeTimeSource clock_;
  hx5test::TempRoot temp_;
  hx5test::PrivateBus bus_{temp_.base()};
  std::unique_ptr<hx5test::FakeLoginManager> logind_;
  std::unique_ptr<hx5test::TelegramHost> host_;
  TelegramPeer console_{kConsoleAddress};
};

TEST_F(ControllerSleepTest, ASignedOnConsoleIsToldToReadAgainAndHoldsSlotOneUntilItHas) {
  SignOn();
  SleepAndWake(kAsleepSeconds);

  const auto notice = ConsoleReceives(kNoticeId, 40);
  ASSERT_TRUE(notice) << "the console was not told of the resume\n" << Diag();
  EXPECT_EQ(notice->U16(hx5::telegram::kPayloadOffset + 2), hx5::telegram::kNodeKindControllerService) << "sender";
  EXPECT_EQ(notice->U16(hx5::telegram::kPayloadOffset + 6), kConsoleKind) << "addressee";
  EXPECT_EQ(notice->U16(hx5::telegram::kPayloadOffset + 0), 0) << "no change words";
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), kConsoleKind);
  EXPECT_EQ(hx5m::TestExclusiveUse(1, 49), kTelling) << "others are told the console is being told";

  // The console takes the notice, reads everything and says so.
  TelegramDraft taken = Draft(kNoticeId, notice->payload());
  taken.result = 0;
  ASSERT_TRUE(console_.Send(notice->source, notice->sourcePort, taken));
  const auto done = console_.Ask(kOwnAddress, kPort, Draft(kRereadDoneId, Bytes(4, 0)));
  ASSERT_TRUE(done) << Diag();
  EXPECT_EQ(done->result(), 0);
  EXPECT_TRUE(DriveUntil([] { return hx5m::GetExclusiveUseHolder(1) == 0; })) << "slot 1 kept\n" << Diag();
}

TEST_F(ControllerSleepTest, APowerFailureCountdownGoesOnByTheTimeTheMachineSlept) {
  constexpr std::uint32_t kPowerFailure = 2336;  // wParam cause mask, lParam UPS x 65536 + 1 (began)
  ASSERT_TRUE(host_->control().PostMessageWithRetry(kPowerFailure, 1, 1, 100));
  ASSERT_TRUE(DriveUntil([&] { return Logged("UPS event 0 (value 3,"); })) << Diag();
  const std::time_t counting = clock_.Now();
  SleepAndWake(70);
  // A second a step: the countdown's events keep within 3 s of the minute.
  ASSERT_TRUE(DriveUntil([&] { return Logged("UPS event 3 ("); }, 1000)) << Diag();
  EXPECT_NEAR(static_cast<double>(clock_.Now() - counting), 180, 5) << "the countdown took the sleep in";
  EXPECT_TRUE(Logged("UPS event 1 (value 1,")) << Diag();
  EXPECT_FALSE(Logged("UPS event 0 (value 2,")) << "a minute slept through is not reported\n" << Diag();
}

TEST_F(ControllerSleepTest, WithoutASignedOnConsoleTheResumeTellsNoOne) {
  // Known (111) but not signed on with its code: not registered.
  const auto announced = console_.Ask(kOwnAddress, kPort, Draft(111, Bytes(160, 0)));
  ASSERT_TRUE(announced) << Diag();
  SleepAndWake(kAsleepSeconds);
  EXPECT_FALSE(ConsoleReceives(kNoticeId, 20)) << Diag();
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 0);
}

}  // namespace
