// Alert texts from the main alert customisation file in a temporary
// program folder, and the $-variable routines.
#include "console/dialogs/alert_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/diag_log_once.h"
#include "support/temp_root.h"

namespace {

using hx5console::ExpandMachineMacro;
using hx5console::ExpandSegmentMacro;
using hx5console::ExpandTimeMacros;
using hx5console::ReadAlertMsg;

// Runs ReadAlertMsg on files written into a temporary home folder, and the three macro routines on
// plain strings. Line and LineOfLength build the file's lines, and the tests check both the
// returned level and the text. The fixture resets the log-once state before and after a test,
// because a defect already told elsewhere would otherwise be missing from the log that the
// counting test reads.
const std::string kPadding = "ALERT-NAME-PADDING-TEXT-0123456789";  // keeps lines past 60 characters

// One well-formed line of the file, CR LF ended.
std::string Line(int number, const std::string& colour, const std::string& message) {
  // Twelve fields: the number, the padding, two fillers, the colour as fifth, the message as
  // sixth, and six numbers. The reader cases below depend on these positions.
  return std::to_string(number) + "," + kPadding + ",1,2," + colour + "," + message + ",0,1,2,3,4,5\r\n";
}

// A line of exactly length characters before its line end.
std::string LineOfLength(int number, std::size_t length, const std::string& end) {
  std::string line = std::to_string(number) + ",a,b,c,Red,M,0,1,2,3,4,5";
  // The x's go in front of the second field, so the field count stays twelve. For alert 7 the bare
  // line has 25 characters, so a length of 59 adds 34. The length must not be less than the bare
  // line, or the unsigned subtraction wraps round.
  line.insert(line.find(",a,") + 1, length - line.size(), 'x');
  return line + end;
}

class AlertMessagesTest : public testing::Test {
 protected:
  AlertMessagesTest() { hx5::ResetDiagLogOnce(); }
  ~AlertMessagesTest() override { hx5::ResetDiagLogOnce(); }

  void WriteFile(const std::string& contents) { temp_.WriteHomeFile("HXAALT.cfg", contents); }

  // Lines of the diagnostic log that hold part.
  int LogLinesWith(const std::string& part) const {
    const std::string log = temp_.DiagLogText();
    int count = 0;
    // Counts occurrences, so part should be a phrase that a message holds once.
    for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
    return count;
  }

  hx5test::TempRoot temp_;
};

TEST_F(AlertMessagesTest, FindsTheTextAndLevelOrAnswersZeroWithAnEmptyText) {
  // Holds the four known colours, two unknown ones, and numbers on both sides of the upper limit:
  // 1024 is found, while 1025 is refused although its line is there.
  const std::string good = Line(7, "Green", "G7") + Line(8, "Yellow", "Y8") + Line(9, "Red", "R9") +
                           Line(10, "Gray", "$MACHINE stopped") + Line(11, "green", "g11") +
                           Line(12, "Purple", "p12") + Line(1024, "Red", "last") + Line(1025, "Red", "over");
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file at all
    int alert;
    std::uint8_t level;
    std::string text;
  };
  // Green gives 1, Yellow 2, Red 3, Gray 4 and other names 1; 0 means no text. A short or damaged
  // line ends the search, so alerts after it are lost but those before it are found. The
  // 60-character minimum counts CR LF or LF as one character. Separators in a row count as one: in
  // "7,,padding,1,2,Yellow,moved" Yellow is still the fifth field. The Ctrl-Z literal is split
  // because "\x1a2" would be read as one longer hex escape.
  const Case cases[] = {
      {"no file", std::nullopt, 7, 0, ""},
      {"green", good, 7, 1, "G7"},
      {"yellow", good, 8, 2, "Y8"},
      {"red", good, 9, 3, "R9"},
      {"gray, text kept with its variables", good, 10, 4, "$MACHINE stopped"},
      {"colour in lower case is just another name", good, 11, 1, "g11"},
      {"unknown colour", good, 12, 1, "p12"},
      {"highest number", good, 1024, 3, "last"},
      {"number above the range, though in the file", good, 1025, 0, ""},
      {"negative number", good, -1, 0, ""},
      {"number not in the file", good, 500, 0, ""},
      {"empty file", std::string(), 7, 0, ""},
      {"blank line before the alert", Line(1, "Red", "one") + "\r\n" + Line(7, "Red", "seven"), 7, 0, ""},
      {"blank line after the alert", Line(7, "Red", "seven") + "\r\n", 7, 3, "seven"},
      {"59 characters and CR LF are long enough", LineOfLength(7, 59, "\r\n"), 7, 3, "M"},
      {"59 characters and LF are long enough", LineOfLength(7, 59, "\n"), 7, 3, "M"},
      {"58 characters and CR LF are short", LineOfLength(7, 58, "\r\n"), 7, 0, ""},
      {"60 characters at the end of the file", LineOfLength(7, 60, ""), 7, 3, "M"},
      {"two commas in a row move the fields up",
       "7,," + kPadding + ",1,2,Yellow,moved,0,1,2,3,4,5\r\n", 7, 2, "moved"},
      {"an empty field makes the colour the fifth field",
       "7," + kPadding + ",,2,Yellow,Red,msg,0,1,2,3,4,5\r\n", 7, 3, "msg"},
      {"Ctrl-Z separates fields", "7," + kPadding + kPadding + ",1\x1a" "2,Red,z,0,1,2,3,4,5\r\n", 7, 3, "z"},
      {"message of 254 characters", Line(7, "Red", std::string(254, 'm')), 7, 3, std::string(254, 'm')},
      {"message of 255 characters", Line(7, "Red", std::string(255, 'm')), 7, 0, ""},
      {"only four fields", "7," + kPadding + kPadding + ",1,2\r\n", 7, 0, ""},
      {"no message", "7," + kPadding + kPadding + ",1,2,Red\r\n", 7, 0, ""},
      {"eleven fields", "7," + kPadding + kPadding + ",1,2,Red,text,0,1,2,3,4\r\n", 7, 0, ""},
      {"a damaged line before the alert", "1," + kPadding + kPadding + ",1,2,Red,x,0,1\r\n" + Line(7, "Red", "s"), 7, 0,
       ""},
      {"Japanese message", Line(3, "Red", "ＵＰＳ電源異常が発生しました"), 3, 3, "ＵＰＳ電源異常が発生しました"},
  };
  for (const Case& c : cases) {
    // Removes the file of the case before, so that a case without a file really runs without one.
    std::remove((temp_.home() + "HXAALT.cfg").c_str());
    if (c.file) WriteFile(*c.file);
    // Starts with text in it, so a failed read must clear the string and not just leave it alone.
    std::string text = "left over";
    EXPECT_EQ(ReadAlertMsg(text, c.alert), c.level) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST_F(AlertMessagesTest, LeavesTheFileAsItIs) {
  const std::string contents = Line(7, "Red", "seven") + "\r\n";
  WriteFile(contents);
  std::string text;
  ReadAlertMsg(text, 7);
  // Alert 8 is not in the file, so this search goes past the line of alert 7 and meets the blank
  // one.
  ReadAlertMsg(text, 8);
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "HXAALT.cfg"), contents);
}

TEST_F(AlertMessagesTest, TellsEachDefectOnceHoweverManyAlertsAreAsked) {
  std::string text;
  for (int alert = 1; alert <= 5; ++alert) ReadAlertMsg(text, alert);
  EXPECT_EQ(LogLinesWith("cannot be read"), 1) << temp_.DiagLogText();

  // Alert 1 stands before the short line; the searches for 2 to 5 run into it, yet one message is
  // expected. The log is not reset between the three parts, so they are told apart by the phrase
  // counted.
  WriteFile(Line(1, "Red", "one") + "short\r\n" + Line(2, "Red", "two"));
  for (int alert = 1; alert <= 5; ++alert) ReadAlertMsg(text, alert);
  EXPECT_EQ(LogLinesWith("shorter than 60"), 1) << temp_.DiagLogText();

  // This line has nine fields and is long enough, so the field count is what fails.
  WriteFile("1," + kPadding + kPadding + ",1,2,Red,text,0,1,2\r\n");
  for (int alert = 1; alert <= 5; ++alert) ReadAlertMsg(text, alert);
  EXPECT_EQ(LogLinesWith("fewer than 12 fields"), 1) << temp_.DiagLogText();
}

TEST(AlertMacrosTest, ReplaceEveryVariableOnce) {
  struct Case {
    const char* what;
    std::string text;
    // A plain function pointer, so a case's lambda cannot capture anything and must hold its name
    // or number itself.
    void (*expand)(std::string&);
    std::string expected;
  };
  // Inserted text is not searched again: the name "$L-UPS$MACHINE" goes in twice and stays
  // unexpanded. A null name changes nothing. $MINUTES is replaced but the shorter $MINUTE is left,
  // and segment 0 gives the word 全体 in place of a number.
  const Case cases[] = {
      {"machine and UPS names", "$MACHINE: $L-UPS of $MACHINE",
       [](std::string& t) { ExpandMachineMacro(t, "pc1"); }, "pc1: pc1 of pc1"},
      {"no name leaves the text", "$MACHINE and $L-UPS",
       [](std::string& t) { ExpandMachineMacro(t, nullptr); }, "$MACHINE and $L-UPS"},
      {"a name holding the variables stays as it is", "[$MACHINE] [$L-UPS]",
       [](std::string& t) { ExpandMachineMacro(t, "$L-UPS$MACHINE"); }, "[$L-UPS$MACHINE] [$L-UPS$MACHINE]"},
      {"Japanese around the variable", "ｻｰﾊﾞ$MACHINEが停止",
       [](std::string& t) { ExpandMachineMacro(t, "機械"); }, "ｻｰﾊﾞ機械が停止"},
      {"time variables", "$MINUTES min $SECOND s $UNIT u $MINUTE",
       [](std::string& t) { ExpandTimeMacros(t, 15); }, "15 min 15 s 15 u $MINUTE"},
      {"negative time", "$UNIT", [](std::string& t) { ExpandTimeMacros(t, -2); }, "-2"},
      {"segment 0 is the whole", "ｾｸﾞﾒﾝﾄ$SEGMENT", [](std::string& t) { ExpandSegmentMacro(t, 0); },
       "ｾｸﾞﾒﾝﾄ全体"},
      {"segment 3", "$SEGMENT/$SEGMENT", [](std::string& t) { ExpandSegmentMacro(t, 3); }, "3/3"},
      {"no variables", "plain", [](std::string& t) { ExpandSegmentMacro(t, 3); }, "plain"},
      {"a dollar at the end", "cost $", [](std::string& t) { ExpandTimeMacros(t, 1); }, "cost $"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    c.expand(text);
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

}  // namespace
