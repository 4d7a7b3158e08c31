// The service as a controller on 127.0.0.2, a real process, against the
// scripted telegram peer: a console's command is refused until the console
// has authenticated, then passed on to the control; bad datagrams get
// nothing back.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

// Text rather than a number, because it is joined into both the services entry and the peer's
// scripts; the two must name the same port.
constexpr char kPort[] = "3174";

class TelegramPeerE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // The services entry, registry values and configuration are all in place before the agent
    // starts, so it never runs on a half-prepared root.
    temp_.WriteRootFile("etc/services", std::string("hx5um ") + kPort + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", "127.0.0.2"));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller",
                                 "--type", "0", "--group", "TEST"}),
              0);
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so agent_ may still be null here.
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  // Runs the peer on script; its exit code, its output in output.
  int RunPeer(const std::string& script, std::string& output) {
    hx5test::WriteFileText(temp_.base() + "script", script);
    hx5test::ChildProcess peer({hx5test::BinDir() + "/telegram-peer"},
                               hx5test::ChildOptions{.stdinFile = temp_.base() + "script",
                                                     .stdoutFile = temp_.base() + "peer.out"});
    // Waiting first means the peer has finished writing before its output is read.
    const int code = peer.Wait();
    output = hx5test::ReadFileText(temp_.base() + "peer.out");
    return code;
  }

  // Members are destroyed in reverse order: the agent's process object goes before the folders it
  // uses.
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(TelegramPeerE2eTest, ACommandWaitsForTheConsolesAuthentication) {
  std::string output;
  // The service is up once it answers.
  bool up = false;
  // Up to 50 tries with a 200 ms answer window each, so a silent service gets about 10 s. Request
  // 36 succeeds without authentication.
  for (int attempt = 0; attempt < 50 && !up; ++attempt) {
    up = RunPeer(std::string("to 127.0.0.2:") + kPort + "\nsend 36\nexpect 36 result=0 within=200\n", output) == 0;
  }
  ASSERT_TRUE(up) << output << hx5test::ReadFileText(temp_.base() + "agent.err");

  // The order carries the proof: the identical command 29 gets 3 before code 123 is accepted and 1
  // after it, so the second answer comes from beyond the authentication check.
  const std::string script = std::string("bind 127.0.0.1\nto 127.0.0.2:") + kPort + R"(
send 29 size=54 code=+0:ups     # a shutdown, not authenticated
expect 29 result=3
send 111 size=160               # the console announces itself
expect 111 result=0
send 123 size=104 code=+54:nope # a wrong code
expect 123 result=3
send 123 size=104 code=+54:ups
expect 123 result=0
send 29 size=54 code=+0:ups     # now the control decides: no serial UPS link
expect 29 result=1
raw D2FF24                      # no telegram
silence 300
)";
  EXPECT_EQ(RunPeer(script, output), 0) << output;
  EXPECT_NE(output.find("from=127.0.0.2:" + std::string(kPort)), std::string::npos) << output;
  const std::string log = temp_.DiagLogText();
  // The needle stops at the colon because the script binds an address but no port.
  EXPECT_NE(log.find("shutdown command 29 from 127.0.0.1:"), std::string::npos) << log;
  // Silence alone could also mean the datagram never arrived; this entry shows it was received and
  // rejected.
  EXPECT_NE(log.find("datagram too short"), std::string::npos) << log;
}

}  // namespace
