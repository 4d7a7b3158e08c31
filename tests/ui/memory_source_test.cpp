/*
 * Checks how free memory is taken from meminfo text: MemAvailableKb parses the text, and
 * MeminfoMemorySource reads a file and gives the amount, or nothing when it is unknown.
 */
#include "alertlib_ui/memory_source.h"

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

struct MeminfoCase {
  const char* text;
  std::optional<std::uint64_t> kb;
};

TEST(MemorySource, ReadsMemAvailableInKb) {
  // The line has to begin with the name and carry a plain number followed by kB; anything else is
  // unknown rather than 0, which is a valid amount. The long row of nines does not fit in 64 bits
  // and has to be refused, not wrapped.
  const MeminfoCase cases[] = {
      {"MemTotal:       16303916 kB\nMemFree:         1024000 kB\nMemAvailable:   12345678 kB\n", 12345678},
      {"MemAvailable: 0 kB", 0},
      {"MemTotal:       16303916 kB\nMemFree:         1024000 kB\n", std::nullopt},
      {"MemAvailable:   12345 MB\n", std::nullopt},
      {"MemAvailable:   12345\n", std::nullopt},
      {"MemAvailable:   -5 kB\n", std::nullopt},
      {"MemAvailable:   12x45 kB\n", std::nullopt},
      {"MemAvailable:   kB\n", std::nullopt},
      {"MemAvailable:   99999999999999999999999 kB\n", std::nullopt},
      {" MemAvailable:  100 kB\n", std::nullopt},
  };
  for (const MeminfoCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hx5ui::MemAvailableKb(c.text), c.kb);
  }
}

TEST(MemorySource, UnreadableMeminfoIsUnknownAndLogged) {
  hx5test::TempRoot temp;
  hx5ui::MeminfoMemorySource source(temp.base() + "missing");
  EXPECT_EQ(source.FreeKb(), std::nullopt);
  EXPECT_NE(temp.DiagLogText().find("MemAvailable"), std::string::npos);
}

TEST(MemorySource, ThisSystemHasFreeMemory) {
  // The default source reads this machine's own figures, so the amount can only be checked to be
  // above 0.
  hx5ui::MeminfoMemorySource source;
  const std::optional<std::uint64_t> kb = source.FreeKb();
  ASSERT_TRUE(kb.has_value());
  EXPECT_GT(*kb, 0u);
}

}  // namespace
