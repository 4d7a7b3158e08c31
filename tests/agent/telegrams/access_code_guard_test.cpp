// The access-code guard on a fake clock: when a source address is held,
// how the hold grows, what ends it, and that the table stays bounded.
#include "agent/telegrams/access_code_guard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"
#include "platform/time_source.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

using Guard = CHx5mAccessCodeGuard;

constexpr std::uint32_t kA = 0x0A000001;  // 10.0.0.1
// Differs from kA in the last bit only, so the two addresses must be told apart by their full
// value.
constexpr std::uint32_t kB = 0x0A000002;

// One code check from an address: after the clock moved on by `after` ms,
// a right or wrong code; what it is answered and whether it was compared.
struct Step {
  std::uint32_t after;
  std::uint32_t address;
  bool right;
  bool answered;
  // Tells the two refusals apart: a wrong code is compared and refused, while a held address is
  // refused without a comparison.
  bool compared;
};

constexpr Step Wrong(std::uint32_t after = 0, std::uint32_t address = kA) { return {after, address, false, false, true}; }
constexpr Step Right(std::uint32_t after = 0, std::uint32_t address = kA) { return {after, address, true, true, true}; }
// The telling step for a hold: even the right code gets the answer of a wrong one.
constexpr Step HeldRight(std::uint32_t after = 0, std::uint32_t address = kA) {
  return {after, address, true, false, false};
}
constexpr Step HeldWrong(std::uint32_t after = 0, std::uint32_t address = kA) {
  return {after, address, false, false, false};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(AccessCodeGuard, HoldsAnAddressAfterFiveWrongCodesWithinAMinuteUntilTheNextRightCode) {
  // Limits belong to the free side. Four gaps of 15000 ms put the first and fifth wrong code
  // exactly 60000 ms apart, which no longer counts as within a minute. In the sliding case the
  // codes come at 0, three at 30000, then 60000 and 89999; the last five span 59999 ms and start a
  // hold. A first hold covers 999 ms and is over at 1000; the second covers 1999.
  const Case cases[] = {
      {"five wrong, then held", {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), HeldRight(), HeldWrong(999)}},
      {"four wrong, then the right code is taken", {Wrong(), Wrong(), Wrong(), Wrong(), Right(), Wrong(), Right()}},
      {"five wrong over a whole minute hold nothing",
       {Wrong(), Wrong(15000), Wrong(15000), Wrong(15000), Wrong(15000), Right()}},
      {"the minute slides: the fifth of the last five within it holds",
       {Wrong(), Wrong(30000), Wrong(), Wrong(), Wrong(30000), Wrong(29999), HeldRight()}},
      {"right code after the hold is taken and forgets the guesses",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), HeldRight(999), Right(1), Wrong(), Wrong(), Wrong(), Wrong(),
        Right()}},
      {"a wrong code after the hold holds again at once, twice as long",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), Wrong(1000), HeldRight(1999), Right(1)}},
      {"after a right code the first hold is 1 s again",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), Wrong(1000), Right(2000), Wrong(), Wrong(), Wrong(), Wrong(),
        Wrong(), HeldRight(999), Right(1)}},
      {"checks during the hold neither lengthen nor end it",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), HeldWrong(200), HeldRight(200), HeldWrong(599), Right(1)}},
      {"another address is not held",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), Right(0, kB), Wrong(0, kB), HeldRight(), Right(0, kB)}},
      {"another address's right code does not end a hold",
       {Wrong(), Wrong(), Wrong(), Wrong(), Wrong(), Right(0, kB), HeldRight(500), Right(500)}},
  };
  for (const Case& c : cases) {
    // A clock and a guard for each case, so no count or hold carries over.
    hx5::FakeTimeSource clock;
    Guard guard(Guard::kDefaultCapacity, &clock);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      clock.Advance(step.after);
      bool compared = false;
      // The guard calls the comparison only for an address that is not held, and setting a flag
      // inside it makes that visible.
      const bool answer = guard.Check(step.address, [&] {
        compared = true;
        return step.right;
      });
      EXPECT_EQ(answer, step.answered) << c.name << ", step " << i;
      EXPECT_EQ(compared, step.compared) << c.name << ", step " << i;
    }
  }
}

TEST(AccessCodeGuard, EachHoldDoublesUpToFiveMinutes) {
  hx5::FakeTimeSource clock;
  Guard guard(Guard::kDefaultCapacity, &clock);
  const auto wrong = [&] { return guard.Check(kA, [] { return false; }); };
  // The fifth wrong code starts the first hold, whose length is recorded before the loop.
  for (int i = 0; i < 5; ++i) wrong();
  std::vector<std::uint32_t> holds{guard.HoldLengthMs(kA)};
  for (int i = 0; i < 11; ++i) {
    // Read before the clock moves, to step to 1 ms before the end and then onto it. The end itself
    // is already free.
    const std::uint32_t hold = guard.HoldLengthMs(kA);
    clock.Advance(hold - 1);
    EXPECT_TRUE(guard.IsHeld(kA)) << "1 ms before the end of the hold of " << hold << " ms";
    clock.Advance(1);
    EXPECT_FALSE(guard.IsHeld(kA)) << "at the end of the hold of " << hold << " ms";
    // A single wrong code is enough for the next hold; it does not take another five.
    wrong();
    holds.push_back(guard.HoldLengthMs(kA));
  }
  // Doubling from 1000 gives 256000 at the ninth hold. The tenth would be 512000 and is cut to
  // 300000, where it stays.
  const std::vector<std::uint32_t> expected{1000,   2000,   4000,   8000,   16000,  32000,
                                            64000,  128000, 256000, 300000, 300000, 300000};
  EXPECT_EQ(holds, expected);
}

TEST(AccessCodeGuard, HoldsAcrossTheWrapOfTheTickCounter) {
  // The tick starts 300 below its 32-bit maximum, so after 600 ms it has wrapped and reads 299,
  // less than at the start of the hold. Only the unsigned difference of the two ticks still gives
  // 600.
  hx5::FakeTimeSource clock(0xFFFFFFFFu - 300);
  Guard guard(Guard::kDefaultCapacity, &clock);
  for (int i = 0; i < 5; ++i) guard.Check(kA, [] { return false; });
  clock.Advance(600);
  EXPECT_TRUE(guard.IsHeld(kA));
  clock.Advance(400);
  EXPECT_FALSE(guard.IsHeld(kA));
}

TEST(AccessCodeGuard, EverNewAddressesKeepTheTableBoundedAndAHeldAddressHeld) {
  hx5::FakeTimeSource clock;
  constexpr std::size_t kCapacity = 8;
  Guard guard(kCapacity, &clock);
  for (int i = 0; i < 5; ++i) guard.Check(kA, [] { return false; });
  ASSERT_TRUE(guard.IsHeld(kA));
  for (std::uint32_t n = 0; n < 1000; ++n) {
    // One wrong code from each new address, with the clock standing still: kA's hold cannot run
    // out meanwhile, so losing it could only come from its entry being dropped.
    guard.Check(0xC6336400u + n, [] { return false; });
    EXPECT_LE(guard.Remembered(), kCapacity);
  }
  EXPECT_TRUE(guard.IsHeld(kA)) << "addresses never held give way first";

  // A right code is not remembered.
  guard.Clear();
  // Right codes from a hundred addresses leave no entries behind, so ordinary traffic takes no
  // room in the table.
  for (std::uint32_t n = 0; n < 100; ++n) guard.Check(0xC6336400u + n, [] { return true; });
  EXPECT_EQ(guard.Remembered(), 0u);

  // When every address is held, the one quiet longest gives way.
  for (std::uint32_t n = 0; n <= kCapacity; ++n) {
    // Nine addresses for eight places, each with the five wrong codes that start a hold. The 1 ms
    // between them gives them an order of age, and the 9 ms in total are far below the first hold
    // of 1000 ms.
    for (int i = 0; i < 5; ++i) guard.Check(0xC6336400u + n, [] { return false; });
    clock.Advance(1);
  }
  EXPECT_EQ(guard.Remembered(), kCapacity);
  // Its hold had time left, so it is free only because its entry made room for the ninth address.
  EXPECT_FALSE(guard.IsHeld(0xC6336400u));
  EXPECT_TRUE(guard.IsHeld(0xC6336400u + 1));
  EXPECT_TRUE(guard.IsHeld(0xC6336400u + kCapacity));
}

// The service's check of a received telegram: the manager entry's code,
// through the guard for the telegram's real source address; the hold is
// logged once.
class TelegramAccessCode : public testing::Test {
 protected:
  using Record = std::array<std::uint8_t, CHx5mConfigData::kAccessCodeSize>;

  // The guard and the log limits belong to the process, so both are reset: an old hold would
  // refuse a right code, and a used-up limit could suppress the expected log line. Only entry 1
  // receives the code.
  TelegramAccessCode() {
    hx5::ResetDiagLogLimits();
    hx5m::AccessCodeGuard().Clear();
    hx5::SetTimeSource(&clock_);
    code_.fill(0x20);
    config_.SetAccessCodeRecord(1, code_.data());
    hx5m::SetConfigData(&config_);
  }
  // The configuration and the clock were registered by address and are members here, so they are
  // withdrawn before they are destroyed.
  ~TelegramAccessCode() override {
    hx5m::SetConfigData(nullptr);
    hx5::SetTimeSource(nullptr);
    hx5m::AccessCodeGuard().Clear();
    hx5::ResetDiagLogLimits();
  }

  // The caller owns the telegram. Used as *From(...) inside a call, it lives until the end of the
  // whole expression, long enough for the check.
  static std::unique_ptr<seqtest::TestTelegram> From(const std::string& address) {
    auto telegram = std::make_unique<seqtest::TestTelegram>(123);
    telegram->SetSource(address, 3069, "console");
    return telegram;
  }
  // Counts a fixed phrase of the log line that announces a hold. If that wording changes, both
  // searches here must follow, or the count is 0.
  static int HoldLines(const std::string& log) {
    int lines = 0;
    for (std::size_t at = log.find("code checks are answered as wrong"); at != std::string::npos;
         at = log.find("code checks are answered as wrong", at + 1)) {
      ++lines;
    }
    return lines;
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_;
  CHx5mConfigData config_;
  Record code_{};
};

TEST_F(TelegramAccessCode, ComparesTheWholeEntryOfItsIndex) {
  Record lastByte = code_;
  // Changes one bit of the last byte, 0x20 to 0x21, so a comparison that stops early would accept
  // the record.
  lastByte[49] ^= 1;
  struct Check {
    const char* name;
    Record record;
    int index;
    bool equal;
  };
  // Indexes 4 and -1 have no entry and are answered like a wrong code. The position in this table
  // becomes the last part of the source address.
  const Check checks[] = {
      {"same entry", code_, 1, true},           {"other entry", code_, 0, false},
      {"last byte differs", lastByte, 1, false}, {"index 4", code_, 4, false},
      {"index -1", code_, -1, false},
  };
  for (const Check& c : checks) {
    // Each from an address of its own, so that no hold interferes.
    const auto telegram = From("10.0.1." + std::to_string(&c - checks));
    EXPECT_EQ(hx5m::CheckTelegramAccessCode(*telegram, c.record.data(), c.index), c.equal) << c.name;
  }
  hx5m::SetConfigData(nullptr);
  // Without a configuration there is nothing to compare with, and the answer is again a refusal.
  EXPECT_FALSE(hx5m::CheckTelegramAccessCode(*From("10.0.1.9"), code_.data(), 1)) << "no configuration";
}

TEST_F(TelegramAccessCode, LoopbackIsHeldByItsAddressWhateverItsPortAndLogsTheHoldAndItsEnd) {
  Record wrong = code_;
  wrong[0] ^= 1;
  // The clock stands still for these 50 checks. The first five are compared and the fifth starts
  // the hold; the other 45 are refused by it. If the port counted, each check would look like a
  // new source and no hold would start.
  for (std::uint32_t port = 40000; port < 40050; ++port) {
    auto telegram = From("127.0.0.1");
    telegram->SetSource("127.0.0.1", port, "console");
    EXPECT_FALSE(hx5m::CheckTelegramAccessCode(*telegram, wrong.data(), 1));
  }
  // The right code is refused as well, which makes this the 46th check during the hold.
  EXPECT_FALSE(hx5m::CheckTelegramAccessCode(*From("127.0.0.1"), code_.data(), 1)) << "held";
  EXPECT_TRUE(hx5m::CheckTelegramAccessCode(*From("127.0.0.2"), code_.data(), 1)) << "another address";
  const std::string log = temp_.DiagLogText();
  // The 46 refused checks add no further lines.
  EXPECT_EQ(HoldLines(log), 1) << log;
  EXPECT_NE(log.find("5 wrong access codes from 127.0.0.1"), std::string::npos) << log;
  // Exactly the length of the first hold, so the next check is compared again.
  clock_.Advance(1000);
  EXPECT_TRUE(hx5m::CheckTelegramAccessCode(*From("127.0.0.1"), code_.data(), 1)) << "after the hold";
  const std::string after = temp_.DiagLogText();
  // The end of the hold is logged in other words, so the count of announcements stays at 1.
  EXPECT_EQ(HoldLines(after), 1) << after;
  // 5 codes were compared and found wrong; 45 checks from the loop and the one with the right code
  // fell into the hold, which makes 46.
  EXPECT_NE(after.find("right access code from 127.0.0.1 ends its holds, after 5 wrong codes and 46 checks"),
            std::string::npos)
      << after;
}

}  // namespace
