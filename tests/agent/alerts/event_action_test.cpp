/*
 * Runs one event-action object on alert files in a temporary folder and checks what it would send,
 * log and show. The fixture writes the files, calls Initialise and puts a recorder where outgoing
 * calls would go. Tests then pass an event code with minutes and segment, or a request block, and
 * compare the recorded strings, the event log or the popup records. Minutes and segment last given
 * stay in the object and decide how $MINUTES and $SEGMENT expand later.
 */
#include "agent/alerts/event_action.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/alerts/alert_request.h"
#include "common/alerts/alert_manager.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/process.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

namespace alerts = hx5::alerts;
using hx5test::MainLine;
using Texts = std::vector<std::string>;

// What the library would have been asked to do.
class RecordingActions : public CHx5mAlertActions {
 public:
  void ExecuteCommand(const std::string& commandLine) override { calls.push_back("command|" + commandLine); }
  void ModemCommand(const std::string& port, const std::string& text) override {
    calls.push_back("modem|" + port + "|" + text);
  }
  void EmailCommand(const std::string& setting, const std::string& body) override {
    calls.push_back("email|" + setting + "|" + body);
  }
  void BcastCommand(const std::string& target, const std::string& message, std::uint16_t mode) override {
    calls.push_back("bcast|" + target + "|" + message + "|" + std::to_string(mode));
  }
  Texts calls;
};

class EventActionTest : public testing::Test {
 protected:
  EventActionTest() {
    ResetSystemInfoCache();
    // Only 357 has lines in the four settings files; 6, 10, 20 and 30 are in the main file alone.
    // So 357 starts every kind of action and 6 starts none.
    hx5test::WriteAlertFiles(
        root_, {MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "ファン異常 $MACHINE $MINUTES分 $SEGMENT") +
                    MainLine(6, "OperationAlarm", "State", "Notice", "Green", "サービス開始") +
                    MainLine(10, "OperationAlarm", "Minor", "Outbreak", "Yellow", "バッテリ運転", 0, "Anime") +
                    MainLine(20, "UPSAlarm", "Minor", "Outbreak", "Yellow", "注意") +
                    MainLine(30, "UPSAlarm", "Major", "Notice", "Red", "\"引用\" 付き"),
                "357,\"/opt/hx5/notify.sh --text=$MESSAGE $MSGNUM\"\n",
                "357,\"mail.example.org ups@example.org a@example.org,,mail.example.org ups@example.org "
                "b@example.org\"\n",
                "357,COM2,\"ATDT0123$WAIT$MACHINE$RET\"\n",
                "357,3,\"WG1\"\n"});
    action_ = std::make_unique<CHx5mEventAction>(
        manager_, CHx5mEventAction::Services{&actions_, [](int code) {
                                               return code == 222 ? std::string() : std::string("PC-01");
                                             }});
    EXPECT_EQ(action_->Initialise(alerts::kCustomisation), 1);
  }
  ~EventActionTest() override { ResetSystemInfoCache(); }

  static std::string PopupText(const CHx5mEventMessage& record) {
    const char* text = reinterpret_cast<const char*>(record.Data() + CHx5mEventMessage::kTextOffset);
    return std::string(text, hx5::cp932::FieldLength(text, 256));
  }
  // Goes through memcpy because a byte buffer need not be aligned for a 32-bit read. Offset 0
  // holds the delivered mark, 4 the second argument of BuildEventMessage, 8 the serial number and
  // 272 the last word.
  static std::uint32_t U32(const CHx5mEventMessage& record, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, record.Data() + offset, sizeof value);
    return value;
  }
  static std::uint16_t U16(const CHx5mEventMessage& record, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, record.Data() + offset, sizeof value);
    return value;
  }

  // The event-log lines written so far, in the log's UTF-8 back to Shift-JIS.
  std::string EventLog() const { return hx5::cp932::FromUtf8(root_.DiagLogText()); }

  // Order matters on destruction: action_ is declared last and so goes first, while the recorder
  // it points to and the folder still exist.
  hx5test::TempRoot root_;
  RecordingActions actions_;
  std::shared_ptr<CHx5mAlertManager> manager_ = std::make_shared<CHx5mAlertManager>(1);
  std::unique_ptr<CHx5mEventAction> action_;
};

// Level n is written when bit n-1 of the filter is set, giving masks 1, 2 and 4. Event 20 has
// level 2, so bits 5 (binary 101) drop it and bits 2 let it through.
TEST_F(EventActionTest, EventLogFollowsTheFilterBitsOfTheLevel) {
  const struct {
    int code;  // 6 level 1, 20 level 2, 357 level 3, 999 undefined (level 2)
    std::uint16_t bits;
    bool written;
  } cases[] = {
      {6, 1, true},    {6, 6, false},  {20, 5, false}, {20, 2, true},   {357, 3, false},
      {357, 4, true},  {999, 2, true}, {999, 5, false}, {6, 0, false}, {357, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " with bits " << c.bits);
    // Lines pile up in the log, so without this an earlier case would make a later one look
    // written.
    std::filesystem::remove(root_.diagLogPath());
    action_->WriteEventLog(c.code, c.bits, 10, 0);
    EXPECT_EQ(!EventLog().empty(), c.written) << EventLog();
  }
}

TEST_F(EventActionTest, EventLogLineCarriesIdTypeInsertionsAndExpandedText) {
  action_->WriteEventLog(357, 7, 12, 0);
  action_->WriteEventLog(6, 7, 1000, 255);
  action_->WriteEventLog(20, 7, 3, 4);
  const std::string log = EventLog();
  // The low digits of the id are the event code, 0x165 being 357; the leading digit goes with the
  // type, A for warning and 6 for information. The brackets hold machine name, minutes and
  // segment, where 0 prints as 全体 and 255 as nothing.
  EXPECT_NE(log.find("WARNING event 0xA0000165 warning [PC-01] [12] [全体] ファン異常 PC-01 12分 全体\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO event 0x60000006 information [PC-01] [1000] [] サービス開始\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING event 0xA0000014 warning [PC-01] [3] [4] 注意\n"), std::string::npos) << log;
}

TEST_F(EventActionTest, PopupListKeepsTheNewestHundred) {
  std::uint32_t firstSerial = 0;
  for (int i = 0; i < 101; ++i) {
    CHx5mEventMessage* record = action_->BuildEventMessage(6, 5000 + i, 10, 0, "");
    if (i == 0) firstSerial = U32(*record, 8);
    EXPECT_EQ(U32(*record, 8), firstSerial + i);
  }
  const auto& popups = action_->Popups();
  // Record 101 pushes out the first, so the front is now the second, with serial firstSerial + 1
  // and second argument 5001.
  ASSERT_EQ(popups.size(), 100u);
  EXPECT_EQ(U32(*popups.front(), 8), firstSerial + 1);
  EXPECT_EQ(U32(*popups.front(), 4), 5001u);
  EXPECT_EQ(U32(*popups.back(), 8), firstSerial + 100);
  EXPECT_EQ(popups.back()->DataLength(), 276u);
  EXPECT_EQ(U32(*popups.back(), 272), 1u);
}

TEST_F(EventActionTest, PopupRecordShowsTheExpandedTextColourAndDisplay) {
  // The last argument, when not empty, goes in front in brackets. Segment 255 prints as nothing,
  // which leaves a trailing space below.
  CHx5mEventMessage* record = action_->BuildEventMessage(357, 1234, 8, 3, "UPS1");
  EXPECT_EQ(PopupText(*record), "(UPS1) ファン異常 PC-01 8分 3");
  EXPECT_EQ(U16(*record, 12), 3);  // Red
  EXPECT_EQ(U16(*record, 14), 1);  // Normal
  EXPECT_EQ(PopupText(*action_->BuildEventMessage(357, 1235, 8, 0, "")), "ファン異常 PC-01 8分 全体");
  EXPECT_EQ(PopupText(*action_->BuildEventMessage(357, 1236, 8, 255, "")), "ファン異常 PC-01 8分 ");
  // Event 10 has colour 0 whatever its definition says.
  CHx5mEventMessage* ten = action_->BuildEventMessage(10, 1237, 8, 0, "");
  EXPECT_EQ(U16(*ten, 12), 0);
  EXPECT_EQ(U16(*ten, 14), 2);
  // The macros keep the last event's values.
  EXPECT_EQ(manager_->GetMacroExpandedMessage(357), "ファン異常 PC-01 8分 全体");

  // A long text is cut to 255 bytes at a character boundary.
  manager_->SetMessageText(6, "a" + std::string(221, 'x') + std::string("停電停電停電停電停電停電停電停電停電停電"));
  // The prefix takes 8 bytes and the single-byte part 222, so two-byte characters start at offset
  // 230. Twelve fit, ending at 254; a thirteenth would need 256, so one allowed byte stays unused.
  const std::string cut = PopupText(*action_->BuildEventMessage(6, 1, 0, 0, "extra"));
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut, hx5::cp932::Cut("(extra) " + manager_->GetMessageText(6), 255));
}

TEST_F(EventActionTest, FindUndeliveredTakesTheOldestAndMarkAllStartsOver) {
  CHx5mEventMessage* first = action_->BuildEventMessage(6, 1, 0, 0, "");
  CHx5mEventMessage* second = action_->BuildEventMessage(6, 2, 0, 0, "");
  EXPECT_EQ(action_->FindUndelivered(), first);
  const std::uint32_t delivered = 1;
  // A 1 in the first word marks the record as delivered, and the search from the oldest record
  // then passes over it.
  std::memcpy(first->Data(), &delivered, 4);
  EXPECT_EQ(action_->FindUndelivered(), second);
  std::memcpy(second->Data(), &delivered, 4);
  EXPECT_EQ(action_->FindUndelivered(), nullptr);
  action_->MarkAllUndelivered();
  EXPECT_EQ(action_->FindUndelivered(), first);
}

TEST_F(EventActionTest, TestSendsExpandWithTheTestValues) {
  action_->SetEventValues(12, 3);
  // Two commas separate the sendings, and the comma at the very end is dropped. The test flag
  // replaces the event's 12 and 3 with 999 minutes and segment 99 and puts TESTING: before the
  // text.
  auto email = alerts::MakeTextRequest(alerts::kEmailRequestSize, 357, "s1 a@x b@x,,s2 c@x d@x,");
  EXPECT_EQ(action_->TestEmailAction(email, true), 0);
  EXPECT_EQ(actions_.calls, (Texts{"email|s1 a@x b@x|TESTING: ファン異常 PC-01 999分 99",
                                   "email|s2 c@x d@x|TESTING: ファン異常 PC-01 999分 99"}));

  actions_.calls.clear();
  auto modem = alerts::MakeModemRequest(357, "COM3", "ATDT$MINUTES$WAIT$SEGMENT$RET$MSGNUM");
  EXPECT_EQ(action_->TestModemAction(modem, true), 0);
  EXPECT_EQ(actions_.calls, (Texts{"modem|COM3|ATDT999\n99\r357"}));

  // Outside a test the event's values count: segment 0 is the whole UPS.
  actions_.calls.clear();
  action_->SetEventValues(1000, 0);
  auto modem2 = alerts::MakeModemRequest(357, "COM3", "$MINUTES $SEGMENT");
  // 1000 minutes print as 999, while 7 prints as it is. The same request serves twice, so
  // expansion must leave its macros in place.
  action_->TestModemAction(modem2, false);
  action_->SetEventValues(7, 2);
  action_->TestModemAction(modem2, false);
  EXPECT_EQ(actions_.calls, (Texts{"modem|COM3|999 全体", "modem|COM3|7 2"}));
}

TEST_F(EventActionTest, CommandValuesStayInsideTheirArgument) {
  manager_->SetMessageText(357, "say \"stop\" & rm -rf / ; $MACHINE\\");
  action_->SetEventValues(5, 1);
  auto command = alerts::MakeTextRequest(alerts::kCommandRequestSize, 357,
                                         "/opt/hx5/notify.sh --text=$MESSAGE \"[$MACHINE]\" $SEGMENT");
  // The quotes and the closing backslash of the message are the hard part: copied raw, they could
  // end or split the argument. The line is split again below, so what counts is that four whole
  // arguments come back.
  EXPECT_EQ(action_->TestCommandAction(command, false), 0);
  ASSERT_EQ(actions_.calls.size(), 1u);
  const std::string line = actions_.calls[0].substr(std::strlen("command|"));
  EXPECT_EQ(hx5::SplitCommandLine(line),
            (Texts{"/opt/hx5/notify.sh", "--text=say \"stop\" & rm -rf / ; PC-01\\", "[PC-01]", "1"}));
}

TEST_F(EventActionTest, CommandLineIsCutAtACharacterBoundary) {
  manager_->SetMessageText(357, std::string(240, 'x') + "停電停電停電停電停電");
  auto command = alerts::MakeTextRequest(alerts::kCommandRequestSize, 357, "run $MESSAGE");
  // Four bytes of command and 240 of x leave 11 of the 255, room for five two-byte characters, so
  // the line ends at 254. The message has no space, and no quotes are expected.
  action_->TestCommandAction(command, false);
  ASSERT_EQ(actions_.calls.size(), 1u);
  const std::string line = actions_.calls[0].substr(std::strlen("command|"));
  EXPECT_LE(line.size(), 255u);
  EXPECT_EQ(hx5::cp932::CutLength(line, line.size()), line.size());
  EXPECT_EQ(line, hx5::cp932::Cut("run " + manager_->GetMessageText(357), 255));
}

TEST_F(EventActionTest, BroadcastGoesWhereTheSelectorSays) {
  ASSERT_TRUE(manager_->SetBroadcastDestinations({CHx5mAlertManager::kLoggedOnComputers, "WG1", "PC9"}));
  const std::string body = "ファン異常 PC-01 999分 全体";
  // For a test the request's mode chooses: 0 the logged-on computers, 2 the named target, 0xFFFF
  // every destination. For an event, flag 0 gives result 3 and flag 0xFFFF sends to every
  // destination in place of PCX.
  const struct {
    const char* what;
    bool test;
    std::uint16_t mode;
    int flag;  // the event's network-message flag
    int result;
    Texts calls;
  } cases[] = {
      {"test, mode 0", true, 0, 1, 0, {"bcast||TESTING: ファン異常 PC-01 999分 99|1"}},
      {"test, a target", true, 2, 0, 0, {"bcast|PCX|TESTING: ファン異常 PC-01 999分 99|0"}},
      {"test, every destination",
       true,
       0xFFFF,
       1,
       0,
       {"bcast||TESTING: ファン異常 PC-01 999分 99|1", "bcast|WG1|TESTING: ファン異常 PC-01 999分 99|0",
        "bcast|PC9|TESTING: ファン異常 PC-01 999分 99|0"}},
      {"event, flag off", false, 2, 0, 3, {}},
      {"event, a target", false, 3, 1, 0, {"bcast|PCX|" + body + "|0"}},
      {"event, mode 0", false, 0, 1, 0, {"bcast||" + body + "|1"}},
      {"event, flag 0xFFFF",
       false,
       3,
       0xFFFF,
       0,
       {"bcast||" + body + "|1", "bcast|WG1|" + body + "|0", "bcast|PC9|" + body + "|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    actions_.calls.clear();
    // The WG1 stored here is not the target; the request's PCX is. Event cases follow test cases
    // and still expect 全体, so a test must not leave segment 99 behind.
    manager_->SetBroadcast(357, c.flag, 3, "WG1");
    auto request = alerts::MakeBroadcastRequest(357, c.mode, "PCX");
    EXPECT_EQ(action_->TestBroadcastAction(request, c.test), c.result);
    EXPECT_EQ(actions_.calls, c.calls);
  }
}

TEST_F(EventActionTest, RunEventActionsStartsWhatIsSwitchedOnInOrder) {
  // The order is command, broadcast, e-mail, modem. The message holds spaces, so its argument is
  // quoted as a whole, --text= included. Two entries in the e-mail setting give two calls.
  action_->RunEventActions(357, 15, 2);
  EXPECT_EQ(action_->Minutes(), 15);
  EXPECT_EQ(action_->Segment(), 2);
  const std::string message = "ファン異常 PC-01 15分 2";
  EXPECT_EQ(actions_.calls, (Texts{"command|/opt/hx5/notify.sh \"--text=" + message + "\" 357",
                                   "bcast|WG1|" + message + "|0",
                                   "email|mail.example.org ups@example.org a@example.org|" + message,
                                   "email|mail.example.org ups@example.org b@example.org|" + message,
                                   "modem|COM2|ATDT0123\nPC-01\r"}));
  actions_.calls.clear();
  action_->RunEventActions(6, 0, 0);
  EXPECT_TRUE(actions_.calls.empty());
}

TEST_F(EventActionTest, CodesBeyondTheTableAreRefused) {
  for (std::uint16_t code : {1024, 0xFFFF}) {
    SCOPED_TRACE(code);
    auto command = alerts::MakeTextRequest(alerts::kCommandRequestSize, code, "run");
    auto email = alerts::MakeTextRequest(alerts::kEmailRequestSize, code, "a b c");
    auto modem = alerts::MakeModemRequest(code, "COM1", "AT");
    auto broadcast = alerts::MakeBroadcastRequest(code, 0, "");
    // Result 3 comes back even for a test send, and the recorder is still empty at the end.
    EXPECT_EQ(action_->TestCommandAction(command, true), 3);
    EXPECT_EQ(action_->TestEmailAction(email, true), 3);
    EXPECT_EQ(action_->TestModemAction(modem, true), 3);
    EXPECT_EQ(action_->TestBroadcastAction(broadcast, true), 3);
  }
  // A block too short to hold a code.
  std::vector<std::uint8_t> tiny(30);
  EXPECT_EQ(action_->TestCommandAction(tiny, true), 3);
  EXPECT_TRUE(actions_.calls.empty());
}

}  // namespace
