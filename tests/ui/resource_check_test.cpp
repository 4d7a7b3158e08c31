/*
 * Runs tables through the two judgements that decide whether a resource check goes on, warns or
 * refuses. ProgramFor turns an executable name into what JudgeFreeMemory needs to know of the
 * program, and JudgeWin9xResources judges three separate resource figures instead of one amount.
 * Both take the measured amount as an argument, so limits can be tested to the exact unit. The
 * three-way split matters to callers: a warning leads to a dialog, a refusal does not.
 */
#include "alertlib_ui/resource_check.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using hx5ui::Verdict;

// The largest amount there can be, for cases that warn however much is free. With a 64-bit long,
// LONG_MAX less LONG_MIN is exactly this value, so that growth is not exceeded; it does not fit in
// a long and has to be worked out without overflow.
constexpr std::uint64_t kHuge = UINT64_MAX;

struct MemoryCase {
  const char* executable;
  hx5ui::ResourceRequest request;
  std::optional<std::uint64_t> freeKb;
  Verdict verdict;
};

TEST(ResourceCheck, JudgesFreeMemory) {
  // At start an amount equal to the need is enough, while the later checks want more than the
  // limit. The general cases for hx5console place the limit at 2,300 KB, which is a fixed need of
  // 5,300 less 3,000. A growth of 0 still has to be exceeded, so 1,000 to 1,000 with 0 KB free
  // warns. HXWConsole.exe and hxwconsole both get the higher limits, so the name is recognised in
  // either spelling.
  const MemoryCase cases[] = {
      // Start: the third console wants 40,000 KB, everyone else 20,000.
      {"HXWConsole.exe", {0, 0, 0, false}, 39999, Verdict::kWarn},
      {"HXWConsole.exe", {0, 0, 0, false}, 40000, Verdict::kGoOn},
      {"hx5console", {0, 0, 0, true}, 19999, Verdict::kWarn},
      {"hx5console", {0, 0, 0, true}, 20000, Verdict::kGoOn},
      {"TESTDLL_USE.exe", {0, 0, 0, false}, 20000, Verdict::kGoOn},
      {"hx5status", {0, 0, 0, false}, 20000, Verdict::kGoOn},
      // General operation: the fixed need less 3,000 KB must be exceeded.
      {"hx5console", {1, 0, 0, true}, 2300, Verdict::kWarn},
      {"hx5console", {1, 0, 0, true}, 2301, Verdict::kGoOn},
      {"hxqconsole", {1, 0, 0, true}, 5001, Verdict::kGoOn},
      {"hxwconsole", {1, 0, 0, true}, 20100, Verdict::kWarn},
      {"hxwconsole", {1, 0, 0, true}, 20101, Verdict::kGoOn},
      // Programs without a fixed need are always asked.
      {"hx5status", {1, 0, 0, true}, kHuge, Verdict::kWarn},
      {"TESTDLL_USE.exe", {1, 0, 0, true}, kHuge, Verdict::kWarn},
      // Page switch: the growth must be exceeded; shrinking never warns.
      {"hx5console", {1, 3000, 2000, false}, 0, Verdict::kGoOn},
      {"hx5console", {1, 1000, 5000, false}, 4000, Verdict::kWarn},
      {"hx5console", {1, 1000, 5000, false}, 4001, Verdict::kGoOn},
      {"hx5status", {1, 1000, 1000, false}, 0, Verdict::kWarn},
      {"hx5console", {1, LONG_MIN, LONG_MAX, false}, kHuge, Verdict::kWarn},
      {"hx5console", {1, LONG_MAX, LONG_MIN, false}, 0, Verdict::kGoOn},
      // Unknown moments always warn; unknown memory refuses quietly.
      {"hx5console", {2, 0, 0, true}, kHuge, Verdict::kWarn},
      {"hx5console", {-1, 0, 0, false}, kHuge, Verdict::kWarn},
      {"hx5console", {0, 0, 0, false}, std::nullopt, Verdict::kRefuse},
  };
  for (const MemoryCase& c : cases) {
    // Unknown memory prints as 0 here.
    SCOPED_TRACE(testing::Message() << c.executable << " when " << c.request.when << " " << c.request.fromKb << "->"
                                    << c.request.toKb << (c.request.general ? " general" : "") << " free "
                                    << c.freeKb.value_or(0));
    EXPECT_EQ(hx5ui::JudgeFreeMemory(c.request, hx5ui::ProgramFor(c.executable), c.freeKb), c.verdict);
  }
}

struct Win9xCase {
  int when;
  long from;
  long to;
  int kind;
  std::optional<hx5ui::Win9xResources> free;
  Verdict verdict;
};

TEST(ResourceCheck, JudgesWin9xResources) {
  // At start all three figures count: 19 in each passes, and 18 in the second alone warns. On a
  // page switch kind picks the single figure to compare: going from 10 to 15 needs more than 5, so
  // 6 passes and 5 warns whatever the other two are. Shrinking still needs more than 0, unlike the
  // memory check, which lets 0 KB pass. Kind 3 and moment 2 warn even with 99 everywhere.
  const Win9xCase cases[] = {
      {0, 0, 0, 0, std::nullopt, Verdict::kWarn},
      {0, 0, 0, 0, hx5ui::Win9xResources{19, 19, 19}, Verdict::kGoOn},
      {0, 0, 0, 0, hx5ui::Win9xResources{19, 18, 19}, Verdict::kWarn},
      {1, 10, 15, 0, hx5ui::Win9xResources{6, 0, 0}, Verdict::kGoOn},
      {1, 10, 15, 0, hx5ui::Win9xResources{5, 99, 99}, Verdict::kWarn},
      {1, 10, 15, 1, hx5ui::Win9xResources{0, 6, 0}, Verdict::kGoOn},
      {1, 10, 15, 2, hx5ui::Win9xResources{0, 0, 6}, Verdict::kGoOn},
      {1, 10, 15, 2, hx5ui::Win9xResources{99, 99, 5}, Verdict::kWarn},
      {1, 15, 10, 0, hx5ui::Win9xResources{1, 0, 0}, Verdict::kGoOn},
      {1, 15, 10, 0, hx5ui::Win9xResources{0, 99, 99}, Verdict::kWarn},
      {1, 0, 0, 3, hx5ui::Win9xResources{99, 99, 99}, Verdict::kWarn},
      {2, 0, 0, 0, hx5ui::Win9xResources{99, 99, 99}, Verdict::kWarn},
  };
  for (const Win9xCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "when " << c.when << " " << c.from << "->" << c.to << " kind " << c.kind);
    EXPECT_EQ(hx5ui::JudgeWin9xResources(c.when, c.from, c.to, c.kind, c.free), c.verdict);
  }
  // No figures can be read here, so the first case above is the one a real check meets.
  EXPECT_EQ(hx5ui::ReadWin9xResources(), std::nullopt);
}

}  // namespace
