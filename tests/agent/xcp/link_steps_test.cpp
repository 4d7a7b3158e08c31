/*
 * Tests the two steps taken once a UPS answers: moving to a better baud rate and collecting its
 * identity. Both run through a real XcpBlockLink on a scripted port, so the bytes written show
 * which requests went out, how often and in what order. Negotiation asks for the list of rates,
 * requests the switch and changes the port's rate only after the UPS has acknowledged it.
 * Identification reads the limits, settings and model blocks in turn; without the limits it gives
 * up, while the other two may be absent.
 */
#include "agent/xcp/link_steps.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_xcp_port.h"
#include "support/temp_root.h"

namespace {

using hxtest_xcp::Bytes;
using hxtest_xcp::Concat;
using hxtest_xcp::kAuthorisation;
using hx5::xcp::BuildAnswer;
using hx5::xcp::BuildRequest;
using hx5::xcp::RateList;
using hxtest_xcp::ScriptedXcpPort;

// A type 9 answer with two data bytes, the second naming command 0x98. The bytes before the
// checksum add up to 0x200, so the checksum is 0.
const Bytes kAcknowledgeSwitch = {0xAB, 0x09, 0x02, 0x81, 0x31, 0x98, 0x00};
const RateList kStartList = {19200, 9600, 2400, 1200, 4800, 600, 300};

Bytes RateBlock(std::initializer_list<std::uint16_t> rates) {
  Bytes data = {0x00, static_cast<std::uint8_t>(rates.size())};
  for (std::uint16_t rate : rates) {
    data.push_back(static_cast<std::uint8_t>(rate));
    data.push_back(static_cast<std::uint8_t>(rate >> 8));
  }
  return BuildAnswer(18, data);
}

class XcpLinkStepsTest : public testing::Test {
 protected:
  hx5::xcp::XcpBlockLink MakeLink(ScriptedXcpPort& port) {
    hx5::xcp::XcpBlockLink::Hooks hooks;
    hooks.running = [this] { return running_; };
    // Pauses are recorded instead of slept, which keeps the tests quick and lets them check the
    // lengths.
    hooks.pause = [this](std::uint32_t ms) { pauses_.push_back(ms); };
    return hx5::xcp::XcpBlockLink(port, table_, hooks);
  }
  hx5test::TempRoot root_;
  hx5::xcp::UpsCommandTable table_;
  bool running_ = true;
  std::vector<std::uint32_t> pauses_;
};

TEST_F(XcpLinkStepsTest, Negotiation) {
  const Bytes listRequest = BuildRequest(0x42, Bytes{0x00});
  struct Case {
    const char* what;
    std::uint16_t current;
    std::vector<Bytes> answers;
    std::uint16_t rateAfter;
    Bytes written;
    RateList listAfter;
  };
  // In the switch request 00 96 is 0x9600, or 38400, low byte first. A refusal is scripted three
  // times to cover the repeated tries; the rate then stays at 2400, yet the reported list is kept.
  // A list with no settable rate, or no list at all, leaves the start list as it was. An empty
  // written field means that the bytes are not compared.
  const Case cases[] = {
      {"nothing higher", 19200, {RateBlock({9600, 19200})}, 19200, listRequest, {19200, 9600}},
      {"switch up", 2400, {RateBlock({9600, 38400}), kAcknowledgeSwitch}, 38400,
       Concat({listRequest, kAuthorisation, Bytes{0xAB, 0x05, 0x98, 0x00, 0x01, 0x00, 0x96, 0x21}, Bytes{0x1B}}),
       {38400, 9600}},
      {"switch refused", 2400, {RateBlock({38400}), BuildAnswer(9, Bytes{0x32, 0x98}),
                                BuildAnswer(9, Bytes{0x32, 0x98}), BuildAnswer(9, Bytes{0x32, 0x98})},
       2400, {}, {38400}},
      {"only unsettable rates", 2400, {RateBlock({12345})}, 2400, listRequest, kStartList},
      {"unsettable rate dropped", 2400, {RateBlock({12345, 4800}), kAcknowledgeSwitch}, 4800, {}, {4800}},
      {"no list", 2400, {BuildAnswer(5, Bytes{1})}, 2400, listRequest, kStartList},
  };
  for (const Case& c : cases) {
    std::vector<ScriptedXcpPort::Arrival> script;
    for (const Bytes& answer : c.answers) script.push_back({10, answer});
    ScriptedXcpPort port(script);
    auto link = MakeLink(port);
    RateList list = kStartList;
    // The link's hook and the callback below add to the same vector, so it is emptied for each
    // case and only its last entry is checked.
    pauses_.clear();
    const auto rate = hx5::xcp::NegotiateBaudRate(link, port, c.current, list, [this](std::uint32_t ms) {
      pauses_.push_back(ms);
    });
    EXPECT_EQ(rate, c.rateAfter) << c.what;
    EXPECT_EQ(list, c.listAfter) << c.what;
    if (!c.written.empty()) {
      EXPECT_EQ(port.written(), c.written) << c.what;
    }
    const bool switched = c.rateAfter != c.current;
    // The port's rate is set exactly once after a switch and not touched otherwise; setting it
    // after a refusal would lose a UPS still talking at the old rate.
    EXPECT_EQ(port.bauds(), switched ? std::vector<std::uint32_t>{c.rateAfter} : std::vector<std::uint32_t>{})
        << c.what;
    if (switched) {
      EXPECT_EQ(pauses_.back(), 100u) << c.what;
    }
  }
}

// Byte 16 is the one ModelClassFromModelBlock falls back on when the model value does not settle
// the class.
Bytes LimitsBlock(std::uint8_t byte16) {
  Bytes data(80, 0);
  data[16] = byte16;
  return BuildAnswer(6, data);
}

TEST_F(XcpLinkStepsTest, Identification) {
  struct Case {
    const char* what;
    std::vector<Bytes> answers;  // for 0x36, 0x3C, 0x43 in order, three tries each
    bool identified;
    std::uint8_t modelClass;
    bool settingsRead;
  };
  // Model 25 gives class 8 by itself, while 200 needs the limits byte. In the fourth case the
  // model answer has the wrong type, so its 25 must not be used: bit 0 of the limits byte gives
  // class 2, and the settings stay empty.
  const Case cases[] = {
      {"model 25", {LimitsBlock(0), BuildAnswer(12, Bytes{7}), BuildAnswer(19, Bytes{25, 0})}, true, 8, true},
      {"model 200, bit set", {LimitsBlock(1), BuildAnswer(12, Bytes{7}), BuildAnswer(19, Bytes{200, 0})},
       true, 2, true},
      {"model 200, bit clear", {LimitsBlock(0), BuildAnswer(12, Bytes{7}), BuildAnswer(19, Bytes{200, 0})},
       true, 3, true},
      {"no settings, wrong model type",
       {LimitsBlock(1), BuildAnswer(5, Bytes{7}), BuildAnswer(5, Bytes{25, 0})}, true, 2, false},
      {"wrong type for the limits", {BuildAnswer(5, Bytes(80, 0))}, false, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<ScriptedXcpPort::Arrival> script;
    for (const Bytes& answer : c.answers) script.push_back({10, answer});
    ScriptedXcpPort port(script);
    auto link = MakeLink(port);
    const auto identity = hx5::xcp::IdentifyUps(link, [this] { return running_; });
    ASSERT_EQ(identity.has_value(), c.identified) << c.what;
    if (!identity) {
      // An answer of the wrong type to 0x36 is not asked for again, and neither of the later
      // requests is sent.
      EXPECT_EQ(port.written(), BuildRequest(0x36)) << c.what << ": sent once";
      continue;
    }
    EXPECT_EQ(identity->modelClass, c.modelClass) << c.what;
    EXPECT_EQ(identity->settingsBlock.has_value(), c.settingsRead) << c.what;
    EXPECT_EQ(identity->limitsBlock.size(), 80u) << c.what;
  }
}

TEST_F(XcpLinkStepsTest, IdentificationStopsWithTheLink) {
  ScriptedXcpPort port({{10, LimitsBlock(0)}, {10, BuildAnswer(12, Bytes{7})}});
  auto link = MakeLink(port);
  int tests = 0;
  // The test is true on its first call and false on the second. 0x36 and 0x3C have gone out by
  // then, 0x43 must not follow, and the blocks already read do not yield a partial identity.
  EXPECT_FALSE(hx5::xcp::IdentifyUps(link, [&tests] { return ++tests < 2; }).has_value());
  EXPECT_EQ(port.written(), Concat({BuildRequest(0x36), BuildRequest(0x3C)}));
}

}  // namespace
