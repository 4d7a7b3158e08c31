/*
 * Checks the self-test log, a ring of 100 results held in a 1208-byte image. Results go in through
 * AddEntry or a hand-made file, and the ring test sends them through WriteFile and ReadFile before
 * comparing them by entry number, oldest first. Raw bytes are read as well, which pins the layout:
 * an 8-byte header with the count at 2 and the newest slot at 4, then 12 bytes per result. The
 * program folder is cached, so the cache has to be cleared whenever the root changes.
 */
#include "common/records/self_test_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

// Time and result both follow n, so a result found in the wrong place shows which one it is.
SelfTestResult Result(std::uint32_t n) {
  return SelfTestResult{
      .time = 1700000000 + n, .result = static_cast<std::uint16_t>(n), .kind = 2, .powerState = 1};
}

// Low byte first; the shift binds tighter than the or, so 0xF4 followed by 0x01 gives 500.
std::uint16_t U16(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

class SelfTestDataTest : public testing::Test {
 protected:
  // Runs once root_ is built, and the destructor body runs before root_ goes, so no folder cached
  // from another root lasts into a test.
  SelfTestDataTest() { ResetSystemInfoCache(); }
  ~SelfTestDataTest() override { ResetSystemInfoCache(); }
  hx5test::TempRoot root_;
};

struct RingCase {
  int added;
  int count;
  int newestSlot;
  std::uint32_t oldest;  // number of the oldest result kept
};

// GoogleTest finds this by argument lookup and prints the case with it instead of its raw bytes.
void PrintTo(const RingCase& c, std::ostream* os) { *os << "added " << c.added; }

class SelfTestRing : public SelfTestDataTest, public testing::WithParamInterface<RingCase> {};

TEST_P(SelfTestRing, KeepsTheLastHundredInOrder) {
  const RingCase& c = GetParam();
  {
    CHx5mSelfTestData log;
    for (int n = 1; n <= c.added; ++n) log.AddEntry(Result(n));
    ASSERT_TRUE(log.WriteFile());
  }
  // A second object, so the values below can only come from the file.
  CHx5mSelfTestData log;
  ASSERT_TRUE(log.ReadFile());
  EXPECT_EQ(log.GetCount(), c.count);
  EXPECT_EQ(U16(log.Data(), 2), c.count);
  EXPECT_EQ(U16(log.Data(), 4), c.newestSlot);
  for (int n = 0; n < c.count; ++n) {
    ASSERT_EQ(log.GetEntry(n), Result(c.oldest + n)) << "entry " << n;
  }
  EXPECT_EQ(log.GetLatestEntry(), c.added == 0 ? SelfTestResult{} : Result(c.added));
  // Numbers outside the kept results give a blank result, also when the log is empty.
  EXPECT_EQ(log.GetEntry(c.count), SelfTestResult{});
  EXPECT_EQ(log.GetEntry(-1), SelfTestResult{});
}

// After 250 results the newest is in slot (250 - 1) % 100 = 49, and 151 to 250 remain. At 101 the
// ring has just wrapped: slot 0 is overwritten and 2 becomes the oldest.
INSTANTIATE_TEST_SUITE_P(Counts, SelfTestRing,
                         testing::Values(RingCase{0, 0, 0, 1}, RingCase{1, 1, 0, 1},
                                         RingCase{5, 5, 4, 1}, RingCase{100, 100, 99, 1},
                                         RingCase{101, 100, 0, 2}, RingCase{250, 100, 49, 151}),
                         [](const testing::TestParamInfo<RingCase>& info) {
                           return "Added" + std::to_string(info.param.added);
                         });

TEST_F(SelfTestDataTest, ResultBytesFollowTheLayout) {
  CHx5mSelfTestData log;
  // No byte value occurs twice, so swapped fields or a wrong byte order show up. Ten bytes carry
  // data and the last two stay zero.
  log.AddEntry(
      SelfTestResult{.time = 0x11223344, .result = 0x5566, .kind = 0x7788, .powerState = 0x99AA});
  const std::uint8_t expected[] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55,
                                   0x88, 0x77, 0xAA, 0x99, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(log.Data() + 8, expected, sizeof expected), 0);
  EXPECT_EQ(U16(log.Data(), 0), 0);
  EXPECT_EQ(U16(log.Data(), 6), 0);
}

// Count and newest slot as a damaged file may hold them.
struct DamagedRing {
  const char* name;
  std::uint16_t count, newest;
  int keptCount, keptNewest;
};

void PrintTo(const DamagedRing& c, std::ostream* os) { *os << c.name; }

class DamagedSelfTestRing : public SelfTestDataTest,
                            public testing::WithParamInterface<DamagedRing> {};

TEST_P(DamagedSelfTestRing, IsClampedAndLogged) {
  const DamagedRing& c = GetParam();
  std::string file(1208, '\0');
  // The result in a slot is the slot's own number, so the latest result tells which slot was taken
  // as the newest.
  for (int slot = 0; slot < 100; ++slot) file[8 + 12 * slot + 4] = static_cast<char>(slot);
  file[2] = static_cast<char>(c.count & 0xFF);
  file[3] = static_cast<char>(c.count >> 8);
  file[4] = static_cast<char>(c.newest & 0xFF);
  file[5] = static_cast<char>(c.newest >> 8);
  root_.WriteHomeFile("SETLOG/SELFTEST/HX5SELF.DAT", file);

  CHx5mSelfTestData log;
  ASSERT_TRUE(log.ReadFile());
  EXPECT_EQ(log.GetCount(), c.keptCount);
  EXPECT_EQ(U16(log.Data(), 4), c.keptNewest);
  if (c.keptCount > 0) {
    EXPECT_EQ(log.GetLatestEntry().result, c.keptNewest);
  }
  EXPECT_NE(root_.DiagLogText().find("HX5SELF.DAT"), std::string::npos) << root_.DiagLogText();

  // Adding stays inside the 100 slots.
  log.AddEntry(Result(7));
  EXPECT_LT(U16(log.Data(), 4), 100);
  EXPECT_LE(log.GetCount(), 100);
  EXPECT_EQ(log.GetLatestEntry(), Result(7));
  EXPECT_EQ(log.DataLength(), 1208u);
}

// The newest slot is held below the count that was kept: 5 results with newest 7 give 4, and a
// count cut to 100 gives at most 99. An empty log gets slot 0.
INSTANTIATE_TEST_SUITE_P(Files, DamagedSelfTestRing,
                         testing::Values(DamagedRing{"CountAboveHundred", 500, 10, 100, 10},
                                         DamagedRing{"NewestPastCount", 5, 7, 5, 4},
                                         DamagedRing{"BothTooLarge", 0xFFFF, 0xFFFF, 100, 99},
                                         DamagedRing{"EmptyWithNewest", 0, 3, 0, 0}),
                         [](const testing::TestParamInfo<DamagedRing>& info) {
                           return info.param.name;
                         });

TEST_F(SelfTestDataTest, FoldersAreMadeOrFoundWhateverTheirCase) {
  {
    // Constructing the log is enough to create the folders.
    CHx5mSelfTestData log;
    EXPECT_TRUE(std::filesystem::is_directory(root_.home() + "SETLOG/SELFTEST"));
  }
  hx5test::TempRoot other;
  // Without this the cached folder of root_ would still be in use.
  ResetSystemInfoCache();
  std::string file(1208, '\0');
  file[2] = 1;  // one result
  file[8 + 4] = 42;
  other.WriteHomeFile("SetLog/SelfTest/hx5self.dat", file);
  CHx5mSelfTestData log;
  ASSERT_TRUE(log.ReadFile());
  EXPECT_EQ(log.GetLatestEntry().result, 42);
  EXPECT_FALSE(std::filesystem::exists(other.home() + "SETLOG"));
}

}  // namespace
