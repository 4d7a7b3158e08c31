/*
 * Loads, saves, queries and copies alert managers whose data comes from a set of five files: a
 * main file with one line per event code and four action files for command, e-mail, modem and
 * broadcast. A load takes the main lines first and then attaches action lines to the codes they
 * define; a save writes the set back in a normalised form. The tests compare whole files byte by
 * byte, so they fix the format as well as the values. Lookups, event log severity, macro expansion
 * and copying work on the entries in memory.
 */
#include "common/alerts/alert_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/system_info.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

namespace files = hx5::files;
using hx5test::MainLine;

class AlertManagerTest : public testing::Test {
 protected:
  AlertManagerTest() { ResetSystemInfoCache(); }
  ~AlertManagerTest() override { ResetSystemInfoCache(); }

  // Gives the whole file as text, so a test sees line ends and line order too.
  std::string Home(const char* name) const { return hx5test::ReadFileText(root_.home() + name); }

  // The alert files of a test and its diagnostic log both live under this root.
  hx5test::TempRoot root_;
};

// A customisation as the console leaves it: a 12-field line, CR LF, a
// quoted comma, words no table knows, action lines of an undefined code.
const hx5test::AlertFileSet kSet = {
    "14,UPSAlarm,Major,Outbreak,Red,停電が発生しました($MACHINE),Command,Non,Modem,Broadcast,10,Anime\r\n"
    "357,UPSAlarm,Minor,Outbreak,Yellow,\"入力, 異常\",Non,Email,Non,Non,0,Normal,HXANTLOG_357\r\n"
    "6,OperationAlarm,State,Notice,Green,サービス開始,Non,Non,Non,Non,0,Icon,HXANTLOG_0006\n"
    "20,CommAlarm,Urgent,Sudden,Blue,通信異常,Non,Non,Non,Non,5,Blink,HXANTLOG_0020\n",
    "14,\"notify.sh $MESSAGE\"\n999,\"never.sh\"\n",
    "357,\"mail.example.org ups@example.org a@example.org\"\n",
    "14,COM12,\"ATDT0123$WAIT\"\n6,COMX,\"never\"\n",
    "14,2,\"WG1\"\n",
};

// The set covers a line without a log name, a quoted comma, unknown words, CR LF and LF line ends,
// and action lines without a matching definition or switch.
TEST_F(AlertManagerTest, LoadTakesEveryFieldAsTheFilesSay) {
  hx5test::WriteAlertFiles(root_, kSet);
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);

  EXPECT_EQ(manager.GetEventCount(), 4);
  // value() throws for a missing entry, which fails the test here instead of letting it read an
  // empty optional.
  const CHx5mAlertEntry e14 = manager.GetEntry(14).value();
  EXPECT_EQ(e14.category, hx5::alerts::kUpsAlarm);
  EXPECT_EQ(e14.level, hx5::alerts::kMajor);
  EXPECT_EQ(e14.kind, hx5::alerts::kOutbreak);
  EXPECT_EQ(e14.colour, hx5::alerts::kRed);
  EXPECT_EQ(e14.delay, 10);
  EXPECT_EQ(e14.display, hx5::alerts::kAnime);
  EXPECT_EQ(e14.messageText, "停電が発生しました($MACHINE)");
  // Without a thirteenth field the name is made from the code, padded to four digits: 14 gives
  // 0014. Code 357 below keeps the name its line states.
  EXPECT_EQ(e14.ntLogName, "HXANTLOG_0014");  // the 12-field line
  EXPECT_EQ(e14.commandFlag, 1);
  EXPECT_EQ(e14.commandLine, "notify.sh $MESSAGE");
  EXPECT_EQ(e14.modemFlag, 1);
  // The number is taken out of the port field, so COM12 gives 12.
  EXPECT_EQ(e14.modemPort, 12);
  EXPECT_EQ(e14.modemText, "ATDT0123$WAIT");
  EXPECT_EQ(e14.broadcastFlag, 1);
  EXPECT_EQ(e14.broadcastMode, 2);
  EXPECT_EQ(e14.broadcastTarget, "WG1");
  EXPECT_EQ(e14.emailFlag, 0);

  // The quotes keep the comma inside the field and are themselves removed.
  EXPECT_EQ(manager.GetMessageText(357), "入力, 異常");
  EXPECT_EQ(manager.GetEntry(357)->ntLogName, "HXANTLOG_357");
  EXPECT_EQ(manager.GetEmail(357).text, "mail.example.org ups@example.org a@example.org");

  // Action lines for a code without a definition are not taken; the port
  // field of a line without digits reads as 0.
  EXPECT_FALSE(manager.IsDefined(999));
  // The main line of 6 says Non for the modem, yet the flag is on: a line in the modem file
  // switches the action on by itself.
  EXPECT_EQ(manager.GetModem(6).flag, 1);
  EXPECT_EQ(manager.GetModem(6).port, 0);
  // A switched-off action keeps the "none" values.
  EXPECT_EQ(manager.GetEntry(357)->modemPort, -1);
  EXPECT_EQ(manager.GetEntry(357)->broadcastMode, -1);

  // Unmatched words: level 0 (answered as 2), kind Notice, colour Gray,
  // display Normal.
  const CHx5mAlertEntry e20 = manager.GetEntry(20).value();
  // The entry keeps level 0 while GetEventLevel answers 2, so the raw entry and the getter differ
  // for such a code.
  EXPECT_EQ(e20.level, hx5::alerts::kPending);
  EXPECT_EQ(manager.GetEventLevel(20), hx5::alerts::kMinor);
  EXPECT_EQ(e20.kind, hx5::alerts::kNotice);
  EXPECT_EQ(e20.colour, hx5::alerts::kGray);
  EXPECT_EQ(e20.display, hx5::alerts::kNormal);
}

TEST_F(AlertManagerTest, BadLinesAreSkippedWithALogLineNamingFileAndLine) {
  // Field counts just outside the accepted 12 and 13, the first code past the range, and codes
  // that are not plain digits. "3O" ends in the letter O.
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"11 fields", "30,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0\n"},
      {"14 fields", "30,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal,N,extra\n"},
      {"code 1024", MainLine(1024, "UPSAlarm", "Major", "Outbreak", "Red", "x")},
      {"code not a number", "3O,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal\n"},
      {"negative code", "-1,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal\n"},
      {"code with a sign", "+30,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A root of its own for each case, so the log searched below holds the messages of this case
    // alone.
    hx5test::TempRoot root;
    ResetSystemInfoCache();
    // The bad line sits between two good ones. Loading 7 proves that reading goes on after the bad
    // line, and the bad line is always number 2.
    hx5test::WriteAlertFiles(root, {MainLine(6, "OperationAlarm", "State", "Notice", "Green", "ok") + c.line +
                                        MainLine(7, "OperationAlarm", "State", "Notice", "Green", "ok"),
                                    "", "", "", ""});
    CHx5mAlertManager manager;
    ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
    EXPECT_EQ(manager.GetEventCount(), 2);
    EXPECT_TRUE(manager.IsDefined(6) && manager.IsDefined(7));
    const std::string log = root.DiagLogText();
    EXPECT_NE(log.find("HXAALT.CFG line 2"), std::string::npos) << log;
    // The good neighbours must not be reported, which would show a line count that is off by one.
    EXPECT_EQ(log.find("line 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("line 3"), std::string::npos) << log;
  }
  // Clears what was cached under the last of the inner roots, which is gone by now.
  ResetSystemInfoCache();
}

// A load takes all or nothing: what was read before the failing file must not reach the live
// entries.
TEST_F(AlertManagerTest, AFileThatCannotBeReadFailsTheLoadAndKeepsEntriesAndPaths) {
  hx5test::WriteAlertFiles(root_, kSet);
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
  // A copy of the paths, so a change made by the failed load would show below.
  const auto paths = manager.GetFilePaths();

  // The definition set lacks its network-message file: its main file has
  // other entries, which must not replace the live ones.
  hx5test::WriteAlertFiles(root_, {MainLine(1, "OperationAlarm", "State", "Notice", "Green", "def"), "", "", "", ""},
                           true);
  // Only one of the five files is missing; the main file is present and readable, so its code 1
  // could have slipped in.
  std::filesystem::remove(root_.home() + files::kAlertBroadcastDefinition);
  EXPECT_EQ(manager.Load(hx5::alerts::kDefinition), 0);
  EXPECT_EQ(manager.GetEventCount(), 4);
  EXPECT_FALSE(manager.IsDefined(1));
  EXPECT_EQ(manager.GetFilePaths(), paths);
  EXPECT_NE(root_.DiagLogText().find("HXAALTB.DEF"), std::string::npos);
}

TEST_F(AlertManagerTest, SaveWritesAscendingCodesAndOnlyTheActionsThatAreOn) {
  hx5test::WriteAlertFiles(root_, kSet);
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
  // An action that is off keeps its text but gets no line.
  manager.SetCommand(357, 0, "still here");
  // A comma and quotes would break the line format, so the save turns them into their full-width
  // forms.
  manager.SetMessageText(6, "開始, \"OK\"");
  ASSERT_EQ(manager.Save(hx5::alerts::kKeepPaths), 1);

  // Codes come out in ascending order although the input had 14, 357, 6, 20. The unknown words of
  // 20 are written as the values they were read as, 6 now says Modem because its modem line
  // switched that on, 14 gains its log name, and every line ends in LF.
  EXPECT_EQ(Home(files::kAlertMainCustom),
            "6,OperationAlarm,State,Notice,Green,開始， ＂OK＂,Non,Non,Modem,Non,0,Icon,HXANTLOG_0006\n"
            "14,UPSAlarm,Major,Outbreak,Red,停電が発生しました($MACHINE),Command,Non,Modem,Broadcast,10,Anime,"
            "HXANTLOG_0014\n"
            "20,CommAlarm,Pending,Notice,Gray,通信異常,Non,Non,Non,Non,5,Normal,HXANTLOG_0020\n"
            "357,UPSAlarm,Minor,Outbreak,Yellow,入力， 異常,Non,Email,Non,Non,0,Normal,HXANTLOG_357\n");
  EXPECT_EQ(Home(files::kAlertCommandCustom), "14,\"notify.sh $MESSAGE\"\n");
  EXPECT_EQ(Home(files::kAlertEmailCustom), "357,\"mail.example.org ups@example.org a@example.org\"\n");
  // COMX was read as port 0, so it returns as COM0.
  EXPECT_EQ(Home(files::kAlertModemCustom), "6,COM0,\"never\"\n14,COM12,\"ATDT0123$WAIT\"\n");
  EXPECT_EQ(Home(files::kAlertBroadcastCustom), "14,2,\"WG1\"\n");

  // What was saved loads as it was.
  CHx5mAlertManager again;
  ASSERT_EQ(again.Load(hx5::alerts::kCustomisation), 1);
  EXPECT_EQ(again.GetEventCount(), 4);
  // The full-width characters stay after a reload; the save does not turn them back.
  EXPECT_EQ(again.GetMessageText(6), "開始， ＂OK＂");
  EXPECT_EQ(again.GetEntry(14)->modemPort, 12);
}

// The files are written one after another and the save stops at the first failure, so a failed
// save can leave new and old files side by side.
TEST_F(AlertManagerTest, SaveFailsWhereAFileCannotBeWrittenAndLeavesItAlone) {
  hx5test::WriteAlertFiles(root_, kSet);
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
  // The e-mail file's place is taken by a folder with a file inside.
  const std::string email = root_.home() + files::kAlertEmailCustom;
  // A folder that holds a file can neither be opened for writing nor be replaced by a rename,
  // which makes the write fail whatever the user's rights are.
  std::filesystem::remove(email);
  root_.WriteHomeFile(std::string(files::kAlertEmailCustom) + "/keep", "x");
  manager.SetCommand(14, 1, "new.sh");
  EXPECT_EQ(manager.Save(hx5::alerts::kKeepPaths), 0);
  EXPECT_EQ(Home(files::kAlertCommandCustom), "14,\"new.sh\"\n");  // written before
  // Compared with the input text: a modem file that had been rewritten would hold COM0 instead of
  // COMX.
  EXPECT_EQ(Home(files::kAlertModemCustom), kSet.modem);           // not reached
  EXPECT_EQ(hx5test::ReadFileText(email + "/keep"), "x");
}

TEST_F(AlertManagerTest, LookupsOfAnUndefinedCodeAnswerTheDefaults) {
  CHx5mAlertManager manager;
  // An unloaded manager defines nothing, so 0, 500 and 1023 are valid but undefined, while 1024,
  // -1 and 70000 lie outside the range. Both kinds must answer alike.
  for (int code : {0, 500, 1023, 1024, -1, 70000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(manager.GetCategory(code), 0);
    EXPECT_EQ(manager.GetEventLevel(code), 2);
    EXPECT_EQ(manager.GetEventKind(code), 2);
    EXPECT_EQ(manager.GetColourCode(code), 0);
    EXPECT_EQ(manager.GetDelay(code), 0);
    EXPECT_EQ(manager.GetDisplay(code), 1);
    EXPECT_EQ(manager.GetMessageText(code), "This message is bulding.");
    EXPECT_EQ(manager.GetMacroExpandedMessage(code), "This message is bulding.");
    EXPECT_EQ(manager.GetEventLogSeverity(code), 2);
    // The getters answer 0 here, not the -1 that a defined entry keeps for an action that is off.
    EXPECT_EQ(manager.GetModem(code).port, 0);
    EXPECT_EQ(manager.GetBroadcast(code).mode, 0);
    EXPECT_FALSE(manager.HasAnyAction(code));
    // Setters work on existing entries only and must not create one.
    manager.SetMessageText(code, "x");  // changes nothing
    EXPECT_FALSE(manager.IsDefined(code));
  }
  EXPECT_STREQ(manager.GetEventLevelText(5), "注意");
  EXPECT_STREQ(manager.GetEventKindText(5), "通知");
}

TEST_F(AlertManagerTest, EventLogSeverityIsWarningOnlyForSeriousAlarmOutbreaks) {
  // Severity 2 needs three things at once: a UPS or comm alarm, level Major or Minor, and kind
  // Outbreak. The rows with 1 each break one of them.
  const struct {
    const char* category;
    const char* level;
    const char* kind;
    int severity;
  } cases[] = {
      {"UPSAlarm", "Major", "Outbreak", 2},    {"CommAlarm", "Minor", "Outbreak", 2},
      {"OperationAlarm", "Major", "Outbreak", 1}, {"UPSAlarm", "State", "Outbreak", 1},
      {"UPSAlarm", "Pending", "Outbreak", 1},  {"UPSAlarm", "Major", "Restoration", 1},
      {"UPSAlarm", "Major", "Notice", 1},
  };
  std::string main;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Row i becomes code 100 + i, so a single load serves all the rows.
    main += MainLine(static_cast<int>(100 + i), cases[i].category, cases[i].level, cases[i].kind, "Red", "x");
  }
  hx5test::WriteAlertFiles(root_, {main, "", "", "", ""});
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(manager.GetEventLogSeverity(static_cast<int>(100 + i)), cases[i].severity);
  }
}

TEST_F(AlertManagerTest, MacrosExpandInNameOrderEachOnce) {
  // Expansion goes $A, $B, $MACHINE. "$B|$A" first becomes "$B|$B" and then "b|b"; with $B first,
  // the "$B" that $A brings in would be left over.
  hx5test::WriteAlertFiles(root_, {MainLine(5, "UPSAlarm", "Major", "Outbreak", "Red", "$B|$A|$MACHINE$MACHINE"),
                                   "", "", "", ""});
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
  // Set in the reverse order: the order of names decides, not of setting.
  manager.SetMacroValue("$B", "b");
  manager.SetMacroValue("$A", "$B");
  // The value contains its own name. It is not scanned again, so the expansion ends and each of
  // the two places gets "-PC" once.
  manager.SetMacroValue("$MACHINE", "$MACHINE-PC");
  EXPECT_EQ(manager.GetMacroExpandedMessage(5), "b|b|$MACHINE-PC$MACHINE-PC");
  // Values given with the call win over the stored ones for that call, here also for the $B that
  // came from $A.
  EXPECT_EQ(manager.GetMacroExpandedMessage(5, {{"$B", "x"}}), "x|x|$MACHINE-PC$MACHINE-PC");
}

TEST_F(AlertManagerTest, CopyFromAddsAndReplacesButKeepsWhatOnlyTheCopyHas) {
  hx5test::WriteAlertFiles(root_, kSet);
  CHx5mAlertManager source;
  ASSERT_EQ(source.Load(hx5::alerts::kCustomisation), 1);
  source.SetMacroValue("$MACHINE", "PC-A");
  ASSERT_TRUE(source.SetBroadcastDestinations({CHx5mAlertManager::kLoggedOnComputers, "WG1"}));

  hx5test::WriteAlertFiles(
      root_, {MainLine(14, "UPSAlarm", "State", "Notice", "Green", "old") +
                  MainLine(900, "UPSAlarm", "State", "Notice", "Green", "only here"),
              "", "", "", ""},
      true);
  // The alert type given here must survive the copy; it is not among the things CopyFrom takes
  // over.
  CHx5mAlertManager copy(3);
  ASSERT_EQ(copy.Load(hx5::alerts::kDefinition), 1);
  copy.SetMacroValue("$MACHINE", "PC-B");
  copy.SetMacroValue("$OWN", "kept");
  copy.CopyFrom(source);

  EXPECT_EQ(copy.GetAlertType(), 3);
  // Four codes from the source plus 900; 14 is in both and counts once.
  EXPECT_EQ(copy.GetEventCount(), 5);
  EXPECT_EQ(copy.GetMessageText(14), "停電が発生しました($MACHINE)");
  EXPECT_EQ(copy.GetMessageText(900), "only here");
  // Macros merge by name: the source wins for $MACHINE, and $OWN stays because the source lacks
  // it.
  EXPECT_EQ(copy.GetMacros(), (CHx5mAlertManager::MacroMap{{"$MACHINE", "PC-A"}, {"$OWN", "kept"}}));
  // The copy was loaded from the definition files, but its paths are now those of the source.
  EXPECT_EQ(copy.GetFilePaths(), source.GetFilePaths());
  EXPECT_EQ(copy.GetBroadcastDestinations(), source.GetBroadcastDestinations());

  const auto clone = source.Clone();
  EXPECT_EQ(clone->GetEventCount(), 4);
  // Index 0 is the entry for logged-on computers, so the group comes second; an index past the end
  // gives an empty text.
  EXPECT_EQ(clone->GetBroadcastDestination(1), "WG1");
  EXPECT_EQ(clone->GetBroadcastDestination(2), "");
  // The clone is a copy: changing it leaves the source alone.
  clone->SetCommand(14, 0, "");
  EXPECT_EQ(source.GetCommand(14).flag, 1);
}

}  // namespace
