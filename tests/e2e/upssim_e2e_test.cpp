// The UPS simulator as the link meets it: a pty at a rate, request frames
// in, answer blocks out, and scripted changes through its control socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/xcp_frame.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  std::uint8_t type = 0;
  Bytes data;
};

// The answer joined from its blocks; nullopt while incomplete or when broken.
std::optional<Answer> ParseAnswer(const Bytes& received) {
  hx5::xcp::XcpReply reply;
  // ParseReply's error kind is dropped, so silence, a cut answer and a damaged one all come back
  // as nullopt. Tests that need true silence check that the received bytes are empty instead.
  if (hx5::xcp::ParseReply(received, reply) != hx5::xcp::ReplyError::kNone) return std::nullopt;
  return Answer{reply.type, Bytes(reply.Data().begin(), reply.Data().end())};
}

constexpr char kModel[] = "Halvo Sim 1500 Tower Unit";

// Each test gets its own simulator at 2400 baud, offering 2400 and 38400, and holds the other end
// of its pty in line_. Send and Receive move raw bytes there, while Control goes round the line
// through the control socket.
class UpssimTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<hx5test::UpssimProcess>(
        temp_.base(), std::vector<std::string>{"--baud", "2400", "--offer", "2400,38400"});
    ASSERT_TRUE(sim_->Started()) << "upssim did not start";
    line_ = open(sim_->linkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line_, 0) << strerror(errno);
    SetRate(B2400);
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, so line_ may still be -1 here.
    if (line_ >= 0) close(line_);
  }

  void SetRate(speed_t speed) {
    termios t;
    ASSERT_EQ(tcgetattr(line_, &t), 0);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(line_, TCSANOW, &t), 0);
  }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(write(line_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything that arrives until a whole answer is in or waitMs passes.
  Bytes Receive(int waitMs) {
    // The budget is counted in rounds of 20 ms, not by a clock: 400 gives at most 20 polls, and a
    // poll that returns early with data still uses up a whole round.
    Bytes got;
    for (int waited = 0; waited < waitMs; waited += 20) {
      pollfd p{line_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        std::uint8_t buffer[512];
        const ssize_t n = read(line_, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
      }
      // All bytes so far are parsed again in each round, so a whole answer ends the wait at once,
      // while silence or a broken answer uses the full budget.
      if (ParseAnswer(got)) break;
    }
    return got;
  }

  Bytes Exchange(std::uint8_t command, const Bytes& data = {}, int waitMs = 2000) {
    Send(hx5::xcp::BuildRequest(command, data));
    return Receive(waitMs);
  }

  std::string Control(const std::string& command) { return sim_->Control(command); }

  // Members are destroyed in reverse order, so sim_ goes before the temporary root it was given;
  // keep temp_ declared first.
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::UpssimProcess> sim_;
  int line_ = -1;
};

TEST_F(UpssimTest, AnswersTheIdRequestInBlocksAtItsRateOnly) {
  // A pty delivers bytes whatever speed is set, so the silence has to come from the simulator, not
  // from the line.
  SetRate(B9600);
  EXPECT_TRUE(Exchange(0x31, {}, 400).empty()) << "answered at the wrong rate";

  SetRate(B2400);
  // The authorisation frame is taken but never answered.
  EXPECT_TRUE(Exchange(0xCF, {0x69, 0xE8, 0xD5}, 400).empty());
  Bytes noisy{0x1B, 0x00};
  const Bytes request = hx5::xcp::BuildRequest(0x31);
  noisy.insert(noisy.end(), request.begin(), request.end());
  Send(noisy);
  const std::optional<Answer> id = ParseAnswer(Receive(2000));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->type, 1);
  // Two CPUs, their versions, rating code 0 and 100 x 50 VA, then the model.
  ASSERT_GT(id->data.size(), 11u + sizeof kModel);
  EXPECT_EQ(id->data[0], 2);
  EXPECT_EQ(id->data[5], 0);
  EXPECT_EQ(id->data[6] | (id->data[7] << 8), 100);
  EXPECT_EQ(id->data[10], sizeof kModel - 1);
  EXPECT_EQ(std::string(id->data.begin() + 11, id->data.begin() + 10 + sizeof kModel), kModel);

  // A long answer in several numbered blocks.
  ASSERT_EQ(Control("blocksize 30"), "ok");
  const Bytes limitsWire = Exchange(0x36);
  const std::optional<Answer> limits = ParseAnswer(limitsWire);
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->type, 6);
  EXPECT_EQ(limitsWire.size(), 80u + 3 * hx5::xcp::kBlockOverhead);  // three blocks
  EXPECT_EQ(limits->data.size(), 80u);

  // The log holds neither the request sent at 9600 nor the two noise bytes before the 0x31 frame.
  EXPECT_EQ(sim_->LoggedFrames(),
            (std::vector<std::string>{"AB 04 CF 69 E8 D5 5C", "AB 01 31 23", "AB 01 36 1E"}));
}

TEST_F(UpssimTest, MovesToTheNegotiatedRateAfterTheAcknowledgement) {
  const std::optional<Answer> rates = ParseAnswer(Exchange(0x42, {0x00}));
  ASSERT_TRUE(rates);
  EXPECT_EQ(rates->type, 18);
  // Rates are 16 bits, low byte first: 60 09 is 0x0960 = 2400 and 00 96 is 0x9600 = 38400.
  EXPECT_EQ(rates->data, (Bytes{0x00, 0x02, 0x60, 0x09, 0x00, 0x96}));

  // A rate it does not offer is refused and nothing changes.
  const std::optional<Answer> refused =
      ParseAnswer(Exchange(0x98, {0x00, 0x01, 0x80, 0x25}));
  ASSERT_TRUE(refused);
  // 0x31 as the first data byte means accepted. The rate asked for was 80 25, that is 0x2580 =
  // 9600. at() throws on an empty answer instead of reading past it.
  EXPECT_NE(refused->data.at(0), 0x31);
  EXPECT_TRUE(ParseAnswer(Exchange(0x31)));

  // Compared as raw bytes while line_ is still at 2400, so the acknowledgement must leave at the
  // old rate. 0x81 is block 1 with the last-block flag 0x80.
  EXPECT_EQ(Exchange(0x98, {0x00, 0x01, 0x00, 0x96}),
            (Bytes{0xAB, 0x09, 0x02, 0x81, 0x31, 0x98, 0x00}));
  EXPECT_TRUE(Exchange(0x31, {}, 400).empty()) << "still answering at 2400";
  SetRate(B38400);
  const std::optional<Answer> id = ParseAnswer(Exchange(0x31));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->type, 1);
}

TEST_F(UpssimTest, ScriptedFaultsAndChangesShowInTheAnswers) {
  struct Case {
    std::string control;
    std::uint8_t command;
    bool answered;  // a well-formed answer
    std::uint8_t type;
    Bytes data;     // checked when not empty
  };
  // The cases run in order against one simulator and build on each other: blocksize 40 splits the
  // 80 bytes of 0x36 in two, which gives repeatblock a second block to misnumber, and metermap 63
  // must precede meter 63. Keep "silent all on" last. Meter values take four bytes, low byte
  // first: 231.5 with one decimal is 2315 = 0x090B, and -3.5 as a float is 0xC0600000.
  const Case cases[] = {
      {"badchecksum 0x36", 0x36, false, 0, {}},
      {"", 0x36, true, 6, {}},  // only the next answer is spoiled
      {"blocksize 40", 0x36, true, 6, {}},
      {"repeatblock 0x36", 0x36, false, 0, {}},  // two blocks numbered 1
      {"", 0x36, true, 6, {}},
      {"wrongtype 0x36 7", 0x36, true, 7, {}},
      {"silent 0xA0 on", 0xA0, false, 0, {}},
      {"", 0x31, true, 1, {}},
      {"refuse 0x89", 0x89, true, 9, {0x33, 0x89}},
      {"", 0x8A, true, 9, {0x31, 0x8A}},
      {"alarm 59 on", 0x35, true, 5, {0, 0, 0, 1, 0}},
      // Meters 22, 33, 34, 36, 57, 60 and 66, each as its map byte says:
      // whole, float, one decimal.
      {"meter 60 231.5", 0x34, true, 4,
       {0xEE, 0x02, 0, 0, 0, 0, 0xC8, 0x42, 0x10, 0x01, 0, 0, 0x08, 0x07, 0, 0,
        0xF7, 0x08, 0, 0, 0x0B, 0x09, 0, 0, 0x5E, 0x01, 0, 0}},
      // A meter added to the map goes between 60 and 66, as a float.
      {"metermap 63 1", 0x34, true, 4, {}},
      {"meter 63 -3.5", 0x34, true, 4,
       {0xEE, 0x02, 0, 0, 0, 0, 0xC8, 0x42, 0x10, 0x01, 0, 0, 0x08, 0x07, 0, 0,
        0xF7, 0x08, 0, 0, 0x0B, 0x09, 0, 0, 0, 0, 0x60, 0xC0, 0x5E, 0x01, 0, 0}},
      {"outlet 1 0", 0x41, true, 17, {2, 6, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"stray 00 1B 42", 0x3B, true, 11, {0x64, 0, 0, 0, 0, 0, 0, 0}},
      {"commands 40 36", 0x33, false, 0, {}},  // no longer listed
      {"silent all on", 0x40, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control + " / command " + std::to_string(c.command));
    if (!c.control.empty()) {
      ASSERT_EQ(Control(c.control), "ok");
    }
    const std::optional<Answer> answer =
        ParseAnswer(Exchange(c.command, {}, c.answered ? 2000 : 400));
    ASSERT_EQ(answer.has_value(), c.answered);
    if (!answer) continue;
    EXPECT_EQ(answer->type, c.type);
    if (!c.data.empty()) {
      EXPECT_EQ(answer->data, c.data);
    }
  }
  EXPECT_NE(Control("meter x 5").find("error"), std::string::npos);
  EXPECT_NE(Control("metermap 100 1").find("error"), std::string::npos);
  EXPECT_NE(Control("explode").find("error"), std::string::npos);
}

// A test that kills the simulator and starts it again on the same port.
TEST(UpssimRestartTest, ServesAnInheritedMasterAndIgnoresWhatCameBeforeIt) {
  // The test keeps master open across both runs. A pty hangs up once its last master descriptor
  // closes, so this lets line, and bytes queued in it, outlive the first simulator.
  hx5test::TempRoot temp;
  // Inherited by the simulator: no close-on-exec.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);
  termios t;
  ASSERT_EQ(tcgetattr(line, &t), 0);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &t), 0);

  // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
  // bool. Any well-formed answer counts, whatever its type.
  const auto exchange = [&](int waitMs) {
    const Bytes request = hx5::xcp::BuildRequest(0x31);
    EXPECT_EQ(write(line, request.data(), request.size()), 4);
    Bytes got;
    for (int waited = 0; waited < waitMs && !ParseAnswer(got); waited += 20) {
      pollfd p{line, POLLIN, 0};
      std::uint8_t buffer[512];
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(line, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
      }
    }
    return ParseAnswer(got).has_value();
  };
  const std::string log = temp.base() + "frames.log";
  const std::vector<std::string> argv{hx5test::BinDir() + "/upssim", "--master-fd",
                                      std::to_string(master), "--log", log};
  hx5test::ChildOptions options;
  options.stdoutPipe = true;
  {
    hx5test::ChildProcess first(argv, options);
    ASSERT_TRUE(first.ReadOutput("\n", 5000));
    EXPECT_TRUE(exchange(2000));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(5000), std::optional<int>(0));
  }
  // Sent while no UPS listened: the next one must not answer it.
  const Bytes early = hx5::xcp::BuildRequest(0x36);
  ASSERT_EQ(write(line, early.data(), early.size()), 4);
  hx5test::ChildProcess second(argv, options);
  // Wait for the start-up line before sending again: a request sent sooner could count as one that
  // came before the start.
  ASSERT_TRUE(second.ReadOutput("\n", 5000));
  EXPECT_TRUE(exchange(2000));
  // exchange would also accept an answer to 0x36, so the log settles it: one 0x31 frame per run
  // and no AB 01 36 1E between them. The second run must add to the file, not replace it.
  EXPECT_EQ(hx5test::ReadFileText(log), "AB 01 31 23\nAB 01 31 23\n");
  close(line);
  close(master);
}

}  // namespace
