/*
 * Tests lookups and edits in a services file, the text table that gives a port for a service name
 * and protocol. A test writes raw text to etc/services under the temporary root, calls
 * ServicesFile and compares the ports found, the exact bytes of the file or the diagnostic log.
 * Some tests change the file while one ServicesFile object stays in use, so its calls have to work
 * from the current content. Edits are compared byte for byte, since lines they do not concern must
 * stay as they are, line breaks included.
 */
#include "platform/services_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using hx5::ServicesFile;
using hx5test::ReadFileText;
using testing::HasSubstr;
using testing::Not;

class ServicesFileTest : public testing::Test {
 protected:
  std::string Path() const { return temp_.root() + "etc/services"; }
  void Write(const std::string& text) const { temp_.WriteRootFile("etc/services", text); }

  hx5test::TempRoot temp_;
  ServicesFile services_;  // after temp_: the default path lies under its root
};

TEST_F(ServicesFileTest, LookupMatchesNameOrAliasAndProtocolWithoutCase) {
  Write("# services\n"
        "ssh\t\t22/tcp\n"
        "hx5um 3071/udp\r\n"
        "hx5agent  3072/tcp   Agent  HX5-AGENT # the agent\n"
        "hx5um 4000/udp\n"
        "comment 9/tcp\t#alias-in-comment\n");
  EXPECT_EQ(services_.path(), Path());
  struct Case {
    const char* name;
    const char* protocol;
    std::optional<std::uint16_t> expected;
  };
  // The later hx5um line with 4000/udp is hidden by the one with 3071. "the" and
  // "alias-in-comment" stand behind a # and so are no aliases.
  const Case cases[] = {
      {"HX5UM", "udp", 3071},  // first match wins
      {"hx5um", "UDP", 3071},
      {"hx5um", "tcp", std::nullopt},
      {"agent", "tcp", 3072},
      {"hx5-Agent", "TCP", 3072},
      {"alias-in-comment", "tcp", std::nullopt},
      {"the", "tcp", std::nullopt},
      {"missing", "udp", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services_.LookupPort(c.name, c.protocol), c.expected) << c.name << "/" << c.protocol;
  }
  // Neither a well-formed file nor a name that is not found may leave a line in the log.
  EXPECT_EQ(temp_.DiagLogText(), "");
}

TEST_F(ServicesFileTest, JunkLinesReadAsAbsentAndAreLogged) {
  Write("zero 0/udp\n"                                   // line 1
        "big 70000/udp\n"
        "letters abc/udp\n"
        "noslash 3071udp\n"
        "alone\n"                                        // line 5
        "ctl 3071/udp\x01\n"
        "long 3071/udp " + std::string(5000, 'a') + "\n"
        "noproto 3071/\n"
        "huge 99999999999999999999/udp\n"
        "neg -1/udp\n"                                   // line 10
        "hx5um 3071/udp\n");
  for (const char* name : {"zero", "big", "letters", "noslash", "alone", "ctl", "long", "noproto",
                           "huge", "neg"}) {
    EXPECT_EQ(services_.LookupPort(name, "udp"), std::nullopt) << name;
  }
  EXPECT_EQ(services_.LookupPort("HX5UM", "udp"), 3071);

  const std::string log = temp_.DiagLogText();
  for (int line = 1; line <= 10; ++line) {
    EXPECT_THAT(log, HasSubstr("etc/services line " + std::to_string(line) + " ignored")) << line;
  }
  EXPECT_THAT(log, Not(HasSubstr("line 11 ")));
}

TEST_F(ServicesFileTest, SetEntryReplacesTheFirstMatchAndKeepsEveryOtherByte) {
  const std::string before =
      "# local services\r\n"
      "ssh 22/tcp\r\n"
      "junk line\r\n"
      "hx5um 3071/udp old-alias # old\r\n"
      "hx5um 3071/tcp\r\n"
      "HX5UM 3071/udp\r\n";
  Write(before);
  // The edit has to keep the file's mode; 0640 differs from the usual default of 0644, so a newly
  // made file would show.
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);

  ASSERT_TRUE(services_.SetEntry("HX5UM", 3080, "UDP", {"a1", "a2"}));
  std::string expected = before;
  // 30 is the length of the text searched for, so the line's "\r\n" stays. The new line takes the
  // spelling of name and protocol from the call and drops the old alias and comment. The tcp line
  // and the second udp line are untouched.
  expected.replace(expected.find("hx5um 3071/udp old-alias # old"), 30, "HX5UM\t3080/UDP\ta1 a2");
  EXPECT_EQ(ReadFileText(Path()), expected);
  EXPECT_EQ(services_.LookupPort("a2", "udp"), 3080);

  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ServicesFileTest, SetEntryAppendsOrCreatesTheFile) {
  std::filesystem::remove(Path());
  EXPECT_EQ(services_.LookupPort("hx5um", "udp"), std::nullopt);
  ASSERT_TRUE(services_.SetEntry("hx5um", 3071, "udp"));
  EXPECT_EQ(ReadFileText(Path()), "hx5um\t3071/udp\n");

  Write("ssh 22/tcp");  // no final line break
  // The open last line has to be ended first, or the entry would run into it as "22/tcphx5um".
  ASSERT_TRUE(services_.SetEntry("hx5um", 3071, "udp", {"HX5"}));
  EXPECT_EQ(ReadFileText(Path()), "ssh 22/tcp\nhx5um\t3071/udp\tHX5\n");
}

TEST_F(ServicesFileTest, SetEntryRefusesWhatWouldNotReadBack) {
  Write("ssh 22/tcp\n");
  // Each of these would change the meaning of the line when read back: a blank splits the name, #
  // starts a comment, a second slash spoils the protocol, and a line break in an alias starts
  // another line.
  EXPECT_FALSE(services_.SetEntry("two words", 3071, "udp"));
  EXPECT_FALSE(services_.SetEntry("", 3071, "udp"));
  EXPECT_FALSE(services_.SetEntry("x#y", 3071, "udp"));
  EXPECT_FALSE(services_.SetEntry("hx5um", 0, "udp"));
  EXPECT_FALSE(services_.SetEntry("hx5um", 3071, "udp/x"));
  EXPECT_FALSE(services_.SetEntry("hx5um", 3071, "udp", {"new\nline"}));
  EXPECT_EQ(ReadFileText(Path()), "ssh 22/tcp\n");
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("refused"));
}

TEST_F(ServicesFileTest, RemoveEntryTakesEveryCopyOfThatProtocol) {
  // Both udp lines go although their ports differ, and the last line stays without a line break.
  Write("hx5um 3071/udp\nhx5um 3071/tcp\n# note\nHX5UM 3072/udp\nlast 1/tcp");
  EXPECT_TRUE(services_.RemoveEntry("Hx5Um", "UDP"));
  EXPECT_EQ(ReadFileText(Path()), "hx5um 3071/tcp\n# note\nlast 1/tcp");
  EXPECT_EQ(services_.LookupPort("hx5um", "udp"), std::nullopt);
  // With nothing left to match the answer is false and the file keeps its bytes.
  EXPECT_FALSE(services_.RemoveEntry("hx5um", "udp"));
  EXPECT_EQ(ReadFileText(Path()), "hx5um 3071/tcp\n# note\nlast 1/tcp");
}

}  // namespace
