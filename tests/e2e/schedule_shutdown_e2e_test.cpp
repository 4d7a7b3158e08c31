// A scheduled switch-off end to end on three PCs, each in a network
// namespace of its own on one bridge: a controller C on the UPS simulator
// and two members M1 and M2 of it. C's first run sets its load segments up
// for the UPS and registers the members; then hx5data gives segment 0 a
// switch-off a little ahead and C starts again. C counts the minutes down
// in its power log and tells the members (telegram 81), which count with
// it; at the switch-off C switches the UPS's output off until the next
// switch-on (start command 0x91, then stop 0x93 for two minutes) and every
// PC writes the history line "Schedule Shutdown" and powers off once.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/bridged_network.h"
#include "support/simulated_pc.h"
#include "support/three_pc_lan.h"

namespace {

using hx5test::PowerLogRecord;
using hx5test::SimulatedPc;

using namespace hx5test::lan;

// Segment 0 of pc's schedule switches off at `at` (a whole minute, local
// time) and stays off for the rest of that day, set as an operator would.
bool WriteSwitchOff(SimulatedPc& pc, std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return pc.RunHx5data({"switch-off", "--segment", "0", "--at", text});
}

class ScheduleShutdownE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(network_.ok()) << network_.problem();
  }

  SimulatedPc& pc(Pc which) const { return *pcs_[which]; }

  bool Registered(const char* member) const { return MemberInContact(pc(kC), member); }

  void StartAndRegister() {
    for (Pc which : {kC, kM1, kM2}) ASSERT_TRUE(pc(which).Start()) << pc(which).problem();
    ASSERT_EQ(pc(kC).WaitForPhase(5, 90000), 5u) << Describe();
    for (Pc which : {kM1, kM2}) ASSERT_EQ(pc(which).WaitForPhase(4, 60000), 4u) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return Registered(kMember1) && Registered(kMember2); }, 60)) << Describe();
  }

  // C's first run, then the switch-off secondsAhead (+0-45 s) ahead of
  // C's second start. The values C counts down from and the values each
  // member must have logged.
  void Run(int secondsAhead, const std::vector<int>& controllerCountdown, const std::vector<int>& memberCountdown) {
    pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
    pcs_[kM1] = std::make_unique<SimulatedPc>(network_, "M1", kMember1);
    pcs_[kM2] = std::make_unique<SimulatedPc>(network_, "M2", kMember2);
    ASSERT_TRUE(pc(kC).MakeController({.appEnd = 2, .systemDown = 3})) << pc(kC).problem();
    for (Pc which : {kM1, kM2}) {
      ASSERT_TRUE(pc(which).MakeMember(kController, {"WinkTime=0", "ShutdownTime=0", "AppTermTimeOut=1",
                                                     "ShutdownDelay=0"}))
          << pc(which).problem();
    }
    ASSERT_NO_FATAL_FAILURE(StartAndRegister());
    ASSERT_EQ(pc(kC).Stop(), 0) << Describe();

    // A whole minute: the first tick finds secondsAhead or a little more,
    // never a minute more.
    long long at = (Now() + secondsAhead + 59) / 60 * 60;
    if (at - Now() > secondsAhead + 45) std::this_thread::sleep_for(std::chrono::seconds(at - Now() - secondsAhead - 45));
    ASSERT_TRUE(WriteSwitchOff(pc(kC), static_cast<std::time_t>(at))) << pc(kC).problem();
    ASSERT_TRUE(pc(kC).Start()) << pc(kC).problem();

    WaitUntil([&] { return !pc(kC).PowerOffs().empty() && !pc(kM1).PowerOffs().empty() && !pc(kM2).PowerOffs().empty(); },
              at - Now() + 60);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // late doubles
    const std::string state = Describe() + "\nC:\n" + pc(kC).DiagLog() + "\nM1:\n" + pc(kM1).DiagLog();

    EXPECT_EQ(Countdown(kC), controllerCountdown) << state;
    for (Pc which : {kM1, kM2}) {
      const auto counted = Countdown(which);
      // A member counts what C told it last; the first value may come
      // before the member has reported to C's new run.
      EXPECT_TRUE(std::includes(memberCountdown.begin(), memberCountdown.end(), counted.begin(), counted.end(),
                                std::greater<>()))
          << state;
      EXPECT_FALSE(counted.empty() || counted.back() != 1) << state;
    }
    for (Pc which : {kC, kM1, kM2}) {
      const auto history = pc(which).ShutdownHistory();
      ASSERT_EQ(history.size(), 1u) << state;
      EXPECT_NE(history[0].find("Schedule Shutdown"), std::string::npos) << history[0];
      EXPECT_EQ(pc(which).PowerOffs().size(), 1u) << state;
      const auto log = pc(which).PowerLog();
      const auto down = std::find_if(log.begin(), log.end(), [](const PowerLogRecord& r) { return r.code == 208; });
      ASSERT_NE(down, log.end()) << state;
      EXPECT_GE(static_cast<long long>(down->time), at - 1) << "shut down before the switch-off";
    }
    std::vector<std::string> output;
    for (const std::string& frame : pc(kC).ups()->LoggedFrames()) {
      if (frame.size() > 8 && (frame.compare(6, 2, "91") == 0 || frame.compare(6, 2, "93") == 0)) {
        output.push_back(frame.substr(6));
      }
    }
    // The link's own outlet commands at connect come first; the switch-off
    // is the last two.
    ASSERT_GE(output.size(), 2u) << state;
    EXPECT_EQ(output[output.size() - 2].substr(0, 2), "91") << testing::PrintToString(output);
    EXPECT_EQ(output.back().substr(0, 8), "93 02 00") << testing::PrintToString(output);
  }

  // The values of the countdown events 204 in a PC's power log.
  std::vector<int> Countdown(Pc which) const {
    std::vector<int> values;
    for (const PowerLogRecord& r : pc(which).PowerLog()) {
      if (r.code == 204) values.push_back(r.value);
    }
    return values;
  }

  std::string Describe() const { return DescribeAll(pcs_); }

  hx5test::BridgedNetwork network_;
  std::unique_ptr<SimulatedPc> pcs_[kPcs];
};

TEST_F(ScheduleShutdownE2eTest, ASwitchOffSeventySecondsAheadShutsEveryPcDown) {
  Run(70, {2, 1}, {2, 1});
}

}  // namespace
