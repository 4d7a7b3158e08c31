// The serial UPS link end to end: upsprobe connects to the UPS simulator on
// a pty mapped as COM1, as the service would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using Frames = std::vector<std::string>;

constexpr char kAuthorisation[] = "AB 04 CF 69 E8 D5 5C";
constexpr char kModel[] = "Halvo Sim 1500 Tower Unit";

struct ProbeRun {
  int result = -1;
  std::string output;
};

class UpsprobeTest : public testing::Test {
 protected:
  // The model record is read and written here too: in this test's folders.
  UpsprobeTest() { ResetSystemInfoCache(); }
  ~UpsprobeTest() override { ResetSystemInfoCache(); }

  bool StartUps(const std::vector<std::string>& options) {
    sim_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), options);
    return sim_->Started() &&
           hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", sim_->linkPath());
  }

  ProbeRun Probe(const std::string& port = "COM1") { return RunProbe({"--port", port}); }

  ProbeRun RunProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{hx5test::BinDir() + "/upsprobe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    hx5test::ChildOptions options;
    options.stdoutPipe = true;
    hx5test::ChildProcess probe(argv, options);
    ProbeRun run;
    probe.ReadOutput("", 60000);
    run.output = probe.output();
    run.result = probe.WaitForExit(10000).value_or(-1);
    return run;
  }

  long Count(const Frames& frames, const std::string& frame) {
    return std::count(frames.begin(), frames.end(), frame);
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::UpssimProcess> sim_;
};

TEST_F(UpsprobeTest, FindsTheRateMovesTheUpsUpAndWritesTheModelRecord) {
  ASSERT_TRUE(StartUps({"--baud", "2400", "--offer", "9600,38400"}));
  const ProbeRun run = Probe();
  ASSERT_EQ(run.result, 0) << run.output;
  EXPECT_NE(run.output.find("rate 38400\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(std::string("model ") + kModel + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("rating 5000\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("model class 8\n"), std::string::npos) << run.output;

  // Nothing was taken at 19200 or 9600; at 2400 the UPS was identified,
  // asked for its commands and rates and switched; the identification
  // requests came at the new rate.
  EXPECT_EQ(sim_->LoggedFrames(),
            (Frames{kAuthorisation, "AB 01 A0 B4", "AB 01 40 14", "AB 02 42 00 11", kAuthorisation,
                    "AB 05 98 00 01 00 96 21", "AB 01 36 1E", "AB 01 3C 18", "AB 01 43 11"}));

  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "HX5Status.MFG").size(), 46u);
  CHx5mModelData model;
  ASSERT_TRUE(model.Read());
  EXPECT_EQ(model.GetProductText(), "Halvo-NEX");
  EXPECT_EQ(model.GetModelText(), std::string(kModel, 21));
}

TEST_F(UpsprobeTest, ScriptedFaultsOneRunEach) {
  struct Case {
    const char* what;
    std::vector<std::string> controls;
    int result;
    const char* frame;   // counted in the log
    long frameCount;
  };
  const Case cases[] = {
      {"stray bytes before every answer", {"stray 00 1B 42 FF"}, 0, "AB 01 36 1E", 1},
      {"answers in 40-byte blocks", {"blocksize 40"}, 0, "AB 01 36 1E", 1},
      {"one bad checksum on 0x36", {"badchecksum 0x36"}, 0, "AB 01 36 1E", 2},
      {"a repeated block number in 0x36", {"blocksize 40", "repeatblock 0x36"}, 0, "AB 01 36 1E", 2},
      {"a wrong type for 0x36", {"wrongtype 0x36 7"}, 7, "AB 01 36 1E", 1},
      {"a rate list holding 12345", {"offer 12345 9600"}, 0, "AB 05 98 00 01 39 30 13", 0},
      // The rate query and the switch go out once each.
      {"no answer to the rate query", {"silent 0x42 on"}, 0, "AB 02 42 00 11", 1},
      {"no acknowledgement of the switch", {"offer 9600 19200", "silent 0x98 on"}, 0, "AB 05 98 00 01 00 4B 6C",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StartUps({"--baud", "9600"}));
    for (const std::string& control : c.controls) ASSERT_EQ(sim_->Control(control), "ok") << control;
    const ProbeRun run = Probe();
    EXPECT_EQ(run.result, c.result) << run.output;
    const Frames frames = sim_->LoggedFrames();
    EXPECT_EQ(Count(frames, c.frame), c.frameCount);
    // No switch away from 9600 in any of these.
    if (c.result == 0) {
      EXPECT_NE(run.output.find("rate 9600\n"), std::string::npos) << run.output;
    }
    sim_.reset();
    hx5test::WriteFileText(temp_.base() + "frames.log", "");
  }
}

// A UPS that pauses between the blocks of one answer is heard out to the
// last block: the identification comes through 0xA0 at the first try, in
// three blocks, and every later answer is its own.
TEST_F(UpsprobeTest, AUpsThatPausesBetweenBlocksIsIdentified) {
  const std::string modelFile = temp_.home() + "HX5Status.MFG";
  for (const char* gap : {"30", "60", "250"}) {
    SCOPED_TRACE(gap);
    ASSERT_TRUE(StartUps({"--baud", "9600", "--block-gap", gap}));
    ASSERT_EQ(sim_->Control("blocksize 40"), "ok");
    std::remove(modelFile.c_str());
    const ProbeRun run = Probe();
    EXPECT_EQ(run.result, 0) << run.output;
    EXPECT_NE(run.output.find("rating 5000\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("model class 8\n"), std::string::npos) << run.output;
    const Frames frames = sim_->LoggedFrames();
    EXPECT_EQ(Count(frames, "AB 01 A0 B4"), 1);
    EXPECT_EQ(Count(frames, "AB 01 31 23"), 0);
    EXPECT_EQ(Count(frames, "AB 01 36 1E"), 1);
    CHx5mModelData model;
    model.SetFilePath(modelFile);  // the program folder of this test, whichever came first
    ASSERT_TRUE(model.Read());
    EXPECT_EQ(model.GetModelText(), std::string(kModel, 21));
    sim_.reset();
    hx5test::WriteFileText(temp_.base() + "frames.log", "");
  }
}

TEST_F(UpsprobeTest, AUpsThatAnswersOnlyThePlainIdentificationKeepsTheModelRecord) {
  CHx5mModelData previous;
  previous.SetProductText("Earlier");
  previous.SetModelText("Earlier model");
  ASSERT_TRUE(previous.WriteFile());
  const std::string before = hx5test::ReadFileText(temp_.home() + "HX5Status.MFG");

  ASSERT_TRUE(StartUps({"--baud", "9600"}));
  ASSERT_EQ(sim_->Control("silent 0xA0 on"), "ok");
  const ProbeRun run = Probe();
  EXPECT_EQ(run.result, 0) << run.output;
  EXPECT_EQ(Count(sim_->LoggedFrames(), "AB 01 31 23"), 1);
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "HX5Status.MFG"), before);
}

// Whether frames holds the wanted ones in this order, others between them.
bool SentInOrder(const Frames& frames, const Frames& wanted) {
  auto at = frames.begin();
  for (const std::string& frame : wanted) {
    at = std::find(at, frames.end(), frame);
    if (at == frames.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(UpsprobeTest, TheLinkThreadSendsEachUpsCommand) {
  ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--type",
                               "5", "--port", "COM1", "--group", "TEST"}),
            0);
  const std::vector<std::string> device0 = {"--timing", "0,0,240,60"};
  struct Case {
    const char* what;
    std::vector<std::string> controls;
    std::vector<std::string> command;
    int result;
    Frames frames;        // sent in this order
    const char* printed;  // a line of the probe's output
  };
  const Case cases[] = {
      {"short shutdown: restart after T + 1 minutes, stop after T",
       {},
       {"stop", "29"},
       0,
       {kAuthorisation, "AB 03 91 06 00 BB", kAuthorisation, "AB 03 93 05 00 BA"},
       "2542 kind 29: segment 0, stop 300 s result 0, start 360 s result 0\n"},
      {"power-failure switching of the whole UPS",
       {},
       {"power-failure", "0"},
       0,
       {kAuthorisation, "AB 03 8A 2C 01 9B"},
       "2542 kind 32: segment 0, stop 300 s result 0"},
      {"a refused delay falls back to the one-byte form",
       {"refuse 0x8A"},
       {"power-failure", "0"},
       0,
       {"AB 03 8A 2C 01 9B", "AB 02 8A FF CA"},
       "2542 kind 32: segment 0, stop 300 s result 7"},
      {"battery test", {}, {"battery-test"}, 0, {kAuthorisation, "AB 03 B1 01 7D 23"}, "1031 battery test result 0\n"},
      {"a command the UPS did not list", {"commands 31 33 34 35 36 3B 3C 40 41 42 43 A0"}, {"battery-test"}, 1, {}, "result 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StartUps({"--baud", "9600"}));
    for (const std::string& control : c.controls) ASSERT_EQ(sim_->Control(control), "ok") << control;
    std::vector<std::string> arguments = {"--run"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    arguments.insert(arguments.end(), device0.begin(), device0.end());
    const ProbeRun run = RunProbe(arguments);
    EXPECT_EQ(run.result, c.result) << run.output;
    EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
    const Frames frames = sim_->LoggedFrames();
    EXPECT_TRUE(SentInOrder(frames, c.frames)) << run.output;
    if (c.result == 1) {
      EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("AB 03 B1", 0) == 0; }), 0);
    }
    sim_.reset();
    hx5test::WriteFileText(temp_.base() + "frames.log", "");
  }

  // The battery test dated the configuration record: month, day, u16 year.
  const std::string config = hx5test::ReadFileText(temp_.home() + "HX5Status.CFG");
  ASSERT_GE(config.size(), 152u);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(static_cast<std::uint8_t>(config[148]), local.tm_mon + 1);
  EXPECT_EQ(static_cast<std::uint8_t>(config[149]), local.tm_mday);
  EXPECT_EQ(static_cast<std::uint8_t>(config[150]) | static_cast<std::uint8_t>(config[151]) << 8, local.tm_year + 1900);
}

// The first run moves the UPS from 2400 to 38400, which it keeps; the
// second finds it there: at once through the rate the first kept in the
// service's configuration record, or, without a record, after every other
// rate. The service's record takes the rate only for the port it names.
TEST_F(UpsprobeTest, RunTwiceItLinksToTheUpsItMovedTo38400BothTimes) {
  // The rates that do not answer cost little.
  ASSERT_TRUE(hx5::RegistryStore().SetDword(hx5::kProductKey, "XcpAnswerTimeout", 200));
  const std::string recordPath = temp_.home() + "HX5Status.CFG";
  const auto storedRate = [&recordPath]() -> int {
    const std::string record = hx5test::ReadFileText(recordPath);
    const std::size_t at = CHx5mConfigData::kBaudRateField;
    if (record.size() < at + 2) return -1;
    return static_cast<std::uint8_t>(record[at]) | static_cast<std::uint8_t>(record[at + 1]) << 8;
  };
  struct Case {
    const char* what;
    const char* recordPort;  // nullptr: no record
    int rateKept;            // in the record after the runs (-1: none)
  };
  const Case cases[] = {
      {"a record for the probed port", "COM1", 38400},
      {"a record for another port", "COM2", 0},
      {"no record", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(recordPath.c_str());
    if (c.recordPort != nullptr) {
      ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--type",
                                   "5", "--port", c.recordPort, "--group", "TEST"}),
                0);
      ASSERT_EQ(storedRate(), 0);
    }
    const std::string recordBefore = hx5test::ReadFileText(recordPath);
    ASSERT_TRUE(StartUps({"--baud", "2400", "--offer", "38400"}));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const ProbeRun probe = Probe();
      EXPECT_EQ(probe.result, 0) << probe.output;
      EXPECT_NE(probe.output.find("rate 38400\n"), std::string::npos) << probe.output;
      EXPECT_EQ(storedRate(), c.rateKept);
    }
    // Moved once; found each time at the first identification it heard.
    const Frames frames = sim_->LoggedFrames();
    EXPECT_EQ(Count(frames, "AB 05 98 00 01 00 96 21"), 1);
    EXPECT_EQ(Count(frames, "AB 01 A0 B4"), 2);
    if (c.rateKept <= 0) {
      EXPECT_EQ(hx5test::ReadFileText(recordPath), recordBefore);
    }
    sim_.reset();
    hx5test::WriteFileText(temp_.base() + "frames.log", "");
  }
}

TEST_F(UpsprobeTest, RefusesAPortThatIsNotACommPort) {
  const ProbeRun run = Probe("/dev/ttyS0");
  EXPECT_EQ(run.result, 7) << run.output;
  EXPECT_NE(temp_.DiagLogText().find("refused"), std::string::npos) << temp_.DiagLogText();
}

}  // namespace
