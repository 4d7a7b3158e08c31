/*
 * Runs the SMTP client over loopback against a server that plays one script per connection, and
 * checks the dot stuffing of message bodies on its own. A client goes through Open, Connect and
 * ReadReply in that order, and a new Open starts it afresh after a failure. ReadReply collects
 * segments until a reply is complete and keeps what arrived beyond it for the next call. It
 * succeeds on malformed or cut replies too, with code 0, so callers must look at the code as well
 * as the result.
 */
#include "alertlib/smtp_client.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_smtp_server.h"

namespace hx5::alert {
namespace {

constexpr std::uint32_t kShortTimeoutMs = 300;

struct ReplyCase {
  const char* name;
  // Replies may be split anywhere, even within the code or between CR and LF.
  std::vector<std::string> pieces;  // as the server sends them, each in its own segment
  bool closeAfter;
  int code;
  std::string firstLine;
};

class SmtpReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(SmtpReplyTest, WholeReplyIsReadAndItsLeadingCodeTaken) {
  const ReplyCase& c = GetParam();
  hx5test::SmtpScript script;
  script.greeting = c.pieces;
  script.closeAfterGreeting = c.closeAfter;
  hx5test::ScriptedSmtpServer server({script});

  SmtpClient client(5000);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port())) << client.error();
  SmtpReply reply;
  ASSERT_TRUE(client.ReadReply(reply)) << client.error();
  EXPECT_EQ(reply.code, c.code);
  EXPECT_EQ(reply.firstLine, c.firstLine);
}

// A dash after the code announces more lines and a space marks the last. Code 0 covers what has no
// usable code: lines that disagree, junk after the digits, a close before the last line, or
// kMaxReply bytes without a line end, where the text is cut at that length.
INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpReplyTest,
    testing::Values(
        ReplyCase{"OneLine", {"220 ready\r\n"}, false, 220, "220 ready"},
        ReplyCase{"BareLineFeed", {"220 ready\n"}, false, 220, "220 ready"},
        ReplyCase{"CodeOnly", {"250\r\n"}, false, 250, "250"},
        ReplyCase{"MultiLineInTwoSegments", {"220-first li", "ne\r\n220-second\r\n220 last\r\n"}, false, 220,
                  "220-first line"},
        ReplyCase{"ByteBySegments", {"2", "2", "0", " o", "k\r", "\n"}, false, 220, "220 ok"},
        // The other code inside the text is no acceptance.
        ReplyCase{"RefusalNamingAnotherCode", {"550 no such user 250\r\n"}, false, 550, "550 no such user 250"},
        ReplyCase{"NoCode", {"hello there\r\n"}, false, 0, "hello there"},
        ReplyCase{"LinesDisagree", {"220-a\r\n250 b\r\n"}, false, 0, "220-a"},
        ReplyCase{"JunkAfterCode", {"220x\r\n"}, false, 0, "220x"},
        ReplyCase{"CutByClose", {"220-going\r\n22"}, true, 0, "220-going"},
        ReplyCase{"NothingBeforeClose", {}, true, 0, ""},
        ReplyCase{"Overlong", {std::string(SmtpClient::kMaxReply + 10, 'x')}, false, 0,
                  std::string(SmtpClient::kMaxReply, 'x')}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(SmtpClientTest, SilentServerTimesOutAndTheNextReplyIsStillRead) {
  hx5test::SmtpScript silent;
  silent.silent = true;
  // The first connection gets the silent script, the second the default one, which greets with
  // 220.
  hx5test::ScriptedSmtpServer server({silent, hx5test::SmtpScript{}});

  SmtpClient client(kShortTimeoutMs);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port()));
  SmtpReply reply;
  EXPECT_FALSE(client.ReadReply(reply));
  EXPECT_EQ(client.error(), ETIMEDOUT);

  // The same client object carries on with a fresh connection.
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port()));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.code, 220);
}

TEST(SmtpClientTest, RepliesThatArriveTogetherAreTakenOneByOne) {
  hx5test::SmtpScript script;
  // Both replies arrive in one segment, so reading the first must not throw away the rest. The
  // second spans two lines and reports the first of them.
  script.greeting = {"220 hi\r\n250-one\r\n250 two\r\n"};
  hx5test::ScriptedSmtpServer server({script});
  SmtpClient client(5000);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port()));
  SmtpReply first, second;
  ASSERT_TRUE(client.ReadReply(first));
  ASSERT_TRUE(client.ReadReply(second));
  EXPECT_EQ(first.code, 220);
  EXPECT_EQ(second.code, 250);
  EXPECT_EQ(second.firstLine, "250-one");
}

TEST(SmtpClientTest, RefusedConnectionIsReported) {
  std::uint16_t closedPort;
  {
    // Started and destroyed at once, to get a port number on which nobody listens any more.
    hx5test::ScriptedSmtpServer gone({hx5test::SmtpScript{}});
    closedPort = gone.port();
  }
  SmtpClient client(kShortTimeoutMs);
  ASSERT_TRUE(client.Open());
  EXPECT_FALSE(client.Connect("127.0.0.1", closedPort));
  EXPECT_EQ(client.error(), ECONNREFUSED);
}

TEST(SmtpClientTest, SendingToAClosedConnectionFailsWithoutSignal) {
  hx5test::SmtpScript script;
  script.closeAfterGreeting = true;
  hx5test::ScriptedSmtpServer server({script});
  SmtpClient client(kShortTimeoutMs);
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port()));
  SmtpReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  ASSERT_TRUE(client.ReadReply(reply));  // the close
  // The first sends may still be taken by the kernel; later ones meet the
  // reset. Without MSG_NOSIGNAL this test would die of SIGPIPE.
  bool failed = false;
  // Up to 100 sends of 4,096 bytes, about 400 KB, give the reset time to arrive; the loop ends at
  // the first failure.
  for (int i = 0; i < 100 && !failed; ++i) failed = !client.Send(std::string(4096, 'x'));
  EXPECT_TRUE(failed);
  // Which error shows depends on timing: the send that meets the reset reports ECONNRESET, a later
  // one EPIPE.
  EXPECT_TRUE(client.error() == EPIPE || client.error() == ECONNRESET) << client.error();
}

TEST(DotStuffedTest, LineEndsBecomeCrLfAndLeadingDotsAreDoubled) {
  const struct {
    std::string body, wire;
  } cases[] = {
      {"", ""},
      {".", ".."},
      {"line\n.\n..x", "line\r\n..\r\n...x"},
      {"a\r\nb\rc\n\nd", "a\r\nb\r\nc\r\n\r\nd"},
      {"not.at.start .x", "not.at.start .x"},
      {"停電\r\n.終了", "停電\r\n..終了"},
  };
  for (const auto& c : cases) EXPECT_EQ(DotStuffed(c.body), c.wire) << c.body;
}

}  // namespace
}  // namespace hx5::alert
