// The end-of-monitoring notice: three telegrams 127 a stagger delay apart
// to the manager or controller, then the thread ends.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/peers/end_monitor.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/telegram_sender.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using hx5test::Eventually;

// A text that fills its field has no closing zero, so the length is bounded by the field size.
std::string HeaderText(const std::vector<std::uint8_t>& datagram, std::size_t offset) {
  const char* field = reinterpret_cast<const char*>(datagram.data() + offset);
  return std::string(field, strnlen(field, tg::kTextSize));
}

class EndMonitorTest : public testing::Test {
 protected:
  // The registry values are written before the cache is reset, so the next lookup finds them. The
  // fake clock is in place before any thread starts, so no sleep begins on the real one.
  void SetUp() override {
    // Last octet 7: a stagger delay of (7 + 1) x 30 ms.
    hx5::RegistryStore store;
    store.SetString(hx5::kProductKey, "My IP", "10.0.0.7");
    store.SetDword(hx5::kProductKey, "InstallType", 1);
    ResetSystemInfoCache();
    hx5::SetTimeSource(&clock_);
    ASSERT_TRUE(socket_.CreateThread());
    hx5m::RegisterTelegramSender(&socket_);
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    config_.SetInstallerValues(choices);
    config_.SetManagerAddress(0, "10.0.0.49");
    config_.SetManagerPort(0, 3070);
    hx5m::SetConfigData(&config_);
    // Expected again at +4 of each notice's payload.
    hx5m::SetOwnNodeKind(0x11);
  }
  // The socket thread is stopped before the config and the clock are withdrawn. Both are fixture
  // members known elsewhere by pointer, so they must be withdrawn before the fixture goes.
  void TearDown() override {
    hx5m::UnregisterTelegramSender(&socket_);
    socket_.PostQuit(0);
    socket_.WaitForEnd();
    hx5m::SetConfigData(nullptr);
    hx5::SetTimeSource(nullptr);
    ResetSystemInfoCache();
  }

  // Runs the sequence to its end; the tick count between its sends.
  std::vector<std::uint32_t> Run(CHx5mSeqUmcUdmEndMonitor& sequence) {
    // Entry i belongs to record i of the socket, counted over the whole test. In a second run the
    // earlier records are therefore filled in at once with the current tick, and their times mean
    // nothing.
    std::vector<std::uint32_t> sendTicks;
    EXPECT_TRUE(sequence.CreateThread());
    EXPECT_TRUE(Eventually([&] {
      while (sendTicks.size() < socket_.SentCount()) sendTicks.push_back(clock_.TickCount());
      // Time moves only while a thread sleeps on the clock. Otherwise it would run on while the
      // sequence is busy and stretch the measured gaps. New sends are noted before the step, so
      // they get the tick at which they were seen.
      if (clock_.WaitForSleepers(1, 5)) clock_.Advance(10);
      // The thread's message queue disappears with the thread, which is how the end is noticed
      // without blocking the clock.
      return !hx5::HasMessageQueue(sequence.GetThreadId());
    }));
    sequence.WaitForEnd();
    while (sendTicks.size() < socket_.SentCount()) sendTicks.push_back(clock_.TickCount());
    return sendTicks;
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_;
  seqtest::FakeSocketThread socket_;
  CHx5mConfigData config_;
};

TEST_F(EndMonitorTest, ThreeNoticesAStaggerDelayApartThenTheThreadEnds) {
  struct Case {
    const char* name;
    // Each sequence is made only when its turn comes, since a thread runs once. The member's class
    // converts to the base pointer, so both go through the same Run.
    std::function<std::unique_ptr<CHx5mSeqUmcUdmEndMonitor>()> make;
    const char* address;
    std::uint32_t port;
    const char* addressee;
    std::uint16_t addresseeKind;
    const char* sender;
  };
  // The first case takes its target from the config, manager 0 at port 3070, and signs with the
  // machine's own address. The second is given its target and sender text directly; the leading
  // blank of the sender must survive into the header.
  const Case cases[] = {
      {"domain monitor",
       [] { return std::make_unique<CHx5mSeqUmcUdmEndMonitor>(0, 0, 1); },
       "10.0.0.49", 3070, "10.0.0.49", 0x31, "10.0.0.7"},
      {"controller of a member",
       [] {
         return std::make_unique<CHx5mSeqUmmUmcEndMonitor>(
             0, 0, 1, CHx5mSeqUmmUmcEndMonitor::Target{"10.0.0.5", 3169, "CTL-5", " MEMBER0001"});
       },
       "10.0.0.5", 3169, "CTL-5", 0x11, " MEMBER0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The socket keeps the records of both cases, so each case looks only at those from here on.
    const std::size_t before = socket_.SentCount();
    auto sequence = c.make();
    const std::vector<std::uint32_t> ticks = Run(*sequence);
    const auto sent = socket_.Sent();
    ASSERT_EQ(sent.size() - before, 3u);
    for (std::size_t i = before; i < sent.size(); ++i) {
      const seqtest::SentRecord& r = sent[i];
      EXPECT_EQ(r.id, 127);
      EXPECT_TRUE(r.direct) << "handed to the send operation, not posted";
      EXPECT_EQ(r.owner, 0u) << "not waited for";
      EXPECT_EQ(r.destinationAddress, c.address);
      EXPECT_EQ(r.destinationPort, c.port);
      EXPECT_EQ(HeaderText(r.datagram, tg::kAddresseeTextOffset), c.addressee);
      EXPECT_EQ(tg::ReadU16(r.datagram.data(), tg::kAddresseeKindOffset), c.addresseeKind);
      EXPECT_EQ(HeaderText(r.datagram, tg::kSenderTextOffset), c.sender);
      EXPECT_EQ(tg::ReadU16(r.datagram.data(), tg::kPayloadOffset + 0), 0);
      EXPECT_EQ(tg::ReadU16(r.datagram.data(), tg::kPayloadOffset + 2), 1);
      EXPECT_EQ(tg::ReadU16(r.datagram.data(), tg::kPayloadOffset + 4), 0x11);
    }
    ASSERT_EQ(ticks.size(), sent.size());
    // The clock moves in steps of 10 ms while the test watches.
    for (std::size_t i = before + 1; i < ticks.size(); ++i) {
      // The delay is 8 x 30 = 240 ms. A send may be noticed a step late, which shortens the next
      // gap to 230 or lengthens its own, so the limits leave room on both sides.
      EXPECT_GE(ticks[i] - ticks[i - 1], 230u);
      EXPECT_LE(ticks[i] - ticks[i - 1], 260u);
    }
  }
}

}  // namespace
