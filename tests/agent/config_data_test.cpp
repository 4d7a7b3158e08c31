// The configuration record's file: a whole record, or an empty one with a
// clear error.
#include <gtest/gtest.h>

#include <string>

#include "agent/hx5m_config_data.h"
#include "support/temp_root.h"

namespace {

TEST(ConfigData, ReadsTheWholeRecordOrFallsBackToStandAlone) {
  struct Case {
    const char* name;
    const char* fileName;  // nullptr: no file
    std::size_t size;
    bool loaded;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {"member record", "HX5Status.CFG", 1016, true, 2},
      {"other letter case", "hx5status.cfg", 1016, true, 2},
      {"longer file: the record's bytes", "HX5Status.CFG", 1100, true, 2},
      {"short file", "HX5Status.CFG", 1015, false, 0},
      {"empty file", "HX5Status.CFG", 0, false, 0},
      {"missing file", nullptr, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hx5test::TempRoot root;
    if (c.fileName) {
      // The fill byte 7 marks a record that was really read: byte 0 must be 7 after a good load
      // and 0 after a refused one.
      std::string contents(c.size, '\x07');
      // The mode is read from offset 480. The 1015-byte file gets mode 2 here as well, so the 0
      // expected for it shows that a short file is refused as a whole and not taken up to its end.
      // The empty file has no such byte to set.
      if (c.size > 480) contents[480] = 2;
      root.WriteHomeFile(c.fileName, contents);
    }
    CHx5mConfigData config;
    EXPECT_EQ(config.DataLength(), 1016u);
    EXPECT_EQ(config.Load(), c.loaded);
    EXPECT_EQ(config.GetOperatingMode(), c.mode);
    // The length stays 1016 even when the file held 1100 bytes.
    EXPECT_EQ(config.DataLength(), 1016u);
    EXPECT_EQ(config.Data()[0], c.loaded ? 7 : 0) << "a bad file leaves nothing behind";
    const std::string log = root.DiagLogText();
    EXPECT_EQ(log.find("running stand-alone") != std::string::npos, !c.loaded) << log;
  }
}

}  // namespace
