// The alert customisation telegrams end to end in the test's process: a
// console on 127.0.0.1 against the stand-in control on 127.0.0.2 with the
// control's event action on the alert files of the program folder.
#include "agent/bodies/alert_setting_bodies.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/alerts/alert_actions.h"
#include "agent/alerts/control_event_action.h"
#include "agent/alerts/event_action.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/file_names.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "support/action_log_reader.h"
#include "support/alert_files_fixture.h"
#include "support/eventually.h"
#include "tests/agent/bodies/body_host.h"

namespace {

namespace files = hx5::files;
using bodytest::Bytes;
using bodytest::EventRequest;
using bodytest::PutText;
using bodytest::PutU16;
using bodytest::TextAt;
using bodytest::U16At;
using hx5test::Eventually;
using hx5test::MainLine;

// The three events differ on purpose: the text of 14 has no macro, that of 15 has one and that of
// 16 has three. Just 14 has a command line and a mail setting, so 15 can stand for an event whose
// command is refused.
const hx5test::AlertFileSet kCustom = {
    MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "live 停電", 5) +
        MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "back at $SEGMENT") +
        MainLine(16, "UPSAlarm", "Minor", "Outbreak", "Yellow", "$SEGMENT $MINUTES on $MACHINE"),
    "14,\"live.sh\"\n", "14,\"127.0.0.1 ups@example.org a@example.org\"\n", "", ""};

// Differs from kCustom wherever a test reads: another text, delay 0 in place of 5, another script
// and no mail for 14. An answer therefore shows which of the two sets it came from.
const hx5test::AlertFileSet kDefinition = {
    MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "default text", 0) +
        MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "back"),
    "14,\"default.sh\"\n", "", "", ""};

// Writes its arguments, one a line, beside itself.
constexpr char kRecorder[] = R"(#!/bin/sh
dir=${0%/*}
printf '%s\n' "$@" > "$dir/args.part"
mv "$dir/args.part" "$dir/args.txt"
)";

// The program execution goes through the library; mails, network messages
// and modem texts are only recorded.
class RecordingActions : public CHx5mAlertActions {
 public:
  struct Mail {
    std::string setting, body;
  };
  // Passed on to the library, so that a command test really starts a program and writes the
  // command log.
  void ExecuteCommand(const std::string& commandLine) override { library_.ExecuteCommand(commandLine); }
  void ModemCommand(const std::string&, const std::string&) override {}
  void EmailCommand(const std::string& setting, const std::string& body) override {
    // The lock lets the test read the list while another thread may still be adding to it.
    std::lock_guard guard(lock_);
    mails_.push_back({setting, body});
  }
  void BcastCommand(const std::string&, const std::string&, std::uint16_t) override {}
  // Returns a copy made under the lock, so the caller can walk through it without holding the
  // lock.
  std::vector<Mail> Mails() {
    std::lock_guard guard(lock_);
    return mails_;
  }

 private:
  CHx5mLibraryAlertActions library_;
  std::mutex lock_;
  std::vector<Mail> mails_;
};

class AlertSettingBodiesTest : public bodytest::BodyHostTest {
 protected:
  // The order matters: both file sets must be on disk before Initialise reads them, and the
  // manager and the action are entered process-wide once that has succeeded. The console comes
  // last because it needs the running host.
  void SetUp() override {
    hx5test::WriteAlertFiles(temp_, kCustom);
    hx5test::WriteAlertFiles(temp_, kDefinition, true);
    StartHost({.port = 3190});
    manager_ = std::make_shared<CHx5mAlertManager>(1);
    action_ = std::make_unique<CHx5mEventAction>(manager_, CHx5mEventAction::Services{&actions_, nullptr});
    ASSERT_EQ(action_->Initialise(hx5::alerts::kCustomisation), 1);
    SetLiveAlertManager(manager_);
    hx5m::SetControlEventAction(action_.get());
    console_ = std::make_unique<bodytest::Console>(*host_);
  }
  // The console goes first, then the host, and the process-wide pointers are cleared after that.
  // Clearing them earlier could leave a request still under way in the host without its action or
  // manager.
  void TearDown() override {
    console_.reset();
    BodyHostTest::TearDown();
    hx5m::SetControlEventAction(nullptr);
    SetLiveAlertManager(nullptr);
  }

  std::string Home(const char* name) const { return hx5test::ReadFileText(temp_.home() + name); }
  // Joins the five custom files into one string, so a single comparison shows a change in any of
  // them.
  std::string CustomFiles() const {
    return Home(files::kAlertMainCustom) + Home(files::kAlertCommandCustom) + Home(files::kAlertEmailCustom) +
           Home(files::kAlertModemCustom) + Home(files::kAlertBroadcastCustom);
  }

  // The message text and delay of an event as 170 shows them.
  std::pair<std::string, std::uint16_t> ReadEvent(std::uint16_t event) {
    // The text field takes bytes 42 to 169 and the delay stands at 176. A missing reply and a
    // refusal both give "?" with 0, which no expected pair equals.
    const auto reply = console_->Ask(170, EventRequest(184, event));
    if (!reply || reply->result() != 0) return {"?", 0};
    const Bytes payload = reply->payload();
    return {TextAt(payload, 42, 128), U16At(payload, 176)};
  }
  // Keeps a missing reply ("?") apart from a refusal, whose code goes into the text: result 3
  // becomes "refused 3".
  std::string ReadMail(std::uint16_t event) {
    const auto reply = console_->Ask(135, EventRequest(546, event));
    if (!reply) return "?";
    if (reply->result() != 0) return "refused " + std::to_string(reply->result());
    return TextAt(reply->payload(), 42, 500);
  }

  // Members are destroyed in reverse order, so action_, which holds a plain pointer to actions_,
  // is gone before the object it points to.
  RecordingActions actions_;
  std::shared_ptr<CHx5mAlertManager> manager_;
  std::unique_ptr<CHx5mEventAction> action_;
  std::unique_ptr<bodytest::Console> console_;
};

TEST_F(AlertSettingBodiesTest, AConsoleEditsTriesCommitsAndLoadsTheDefaults) {
  // Recording starts before the first request, so the count of 2329 covers the whole test: 1 after
  // the commit and still 1 after the defaults are loaded.
  bodytest::NoticeRecorder& notices = RecordNotices();
  console_->SignOn();

  // The family-A read of the live settings.
  const auto read = console_->Ask(45, EventRequest(184, 14));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result(), 0);
  EXPECT_EQ(TextAt(read->payload(), 42, 128), "live 停電");
  EXPECT_EQ(read->payload()[170], 1) << "command action on";
  EXPECT_EQ(U16At(read->payload(), 176), 5);

  // The event's text, then its mail, into the working copy.
  Bytes settings = EventRequest(184, 14);
  // Text and delay go to offsets 42 and 176, the same places ReadEvent takes them from, so "new
  // text" and 30 can be compared directly after the commit.
  PutText(settings, 42, "new text");
  settings[171] = 1;
  PutU16(settings, 176, 30);
  EXPECT_EQ(console_->Result(171, settings), 0);
  Bytes mail = EventRequest(546, 14);
  PutText(mail, 42, "127.0.0.1 ups@example.org c@example.org");
  EXPECT_EQ(console_->Result(136, mail), 0);
  // The text change and the mail change are gathered in the working copy, and one commit further
  // down makes both of them live.
  EXPECT_TRUE(action_->HasWorkingCopy());

  // Reads still show the live values.
  EXPECT_EQ(ReadEvent(14), (std::pair<std::string, std::uint16_t>{"live 停電", 5}));
  EXPECT_EQ(ReadMail(14), "127.0.0.1 ups@example.org a@example.org");

  // A mail test: every piece of the request's setting, the live text with
  // "TESTING: " in front.
  Bytes test = EventRequest(546, 14);
  // Two settings separated by a comma must give two mails, in the order of the request. Neither
  // address is stored anywhere.
  PutText(test, 42, "127.0.0.1 ups@example.org x@example.org,127.0.0.1 ups@example.org y@example.org");
  EXPECT_EQ(console_->Result(137, test), 0);
  const auto mails = actions_.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].setting, "127.0.0.1 ups@example.org x@example.org");
  EXPECT_EQ(mails[1].setting, "127.0.0.1 ups@example.org y@example.org");
  // The working copy already holds "new text" at this point, so this also proves that a test takes
  // its text from the live settings.
  EXPECT_EQ(mails[0].body, "TESTING: live 停電");

  // A command test runs the request's line through the library.
  const std::string recorder = temp_.base() + "record.sh";
  hx5test::WriteFileText(recorder, kRecorder);
  // The script is started directly as a program, so it needs the execute permission.
  ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
  Bytes command = EventRequest(544, 14);
  // $MSGNUM is replaced by the event number, giving event-14, and the quotes keep "two words"
  // together as one argument. The script prints one argument a line, hence two lines.
  PutText(command, 42, recorder + " event-$MSGNUM \"two words\"");
  EXPECT_EQ(console_->Result(134, command), 0);
  // The script writes to args.part and then renames it, so once args.txt has content it is
  // complete and can be compared at once.
  EXPECT_TRUE(Eventually([&] { return !hx5test::ReadFileText(temp_.base() + "args.txt").empty(); }));
  EXPECT_EQ(hx5test::ReadFileText(temp_.base() + "args.txt"), "event-14\ntwo words\n");
  // The action's last line: its thread has started the program and logged
  // it, so the next test may change the environment the start reads.
  ASSERT_TRUE(Eventually([&] {
    const auto texts = hx5test::ActionLogTexts(temp_.home() + files::kCommandLog);
    return !texts.empty() && texts.back() == hx5test::kActionSeparator;
  }));
  EXPECT_NE(Home(files::kCommandLog).find("コマンド実行成功"), std::string::npos);
  EXPECT_EQ(Home(files::kAlertMainCustom), kCustom.main) << "tests change nothing";

  // The commit makes the working copy live and saves it.
  EXPECT_EQ(console_->Result(198, EventRequest(46, 0)), 0);
  EXPECT_FALSE(action_->HasWorkingCopy());
  // The notice travels apart from the reply to 198, so it has to be waited for before its
  // parameters are looked at.
  EXPECT_TRUE(Eventually([&] { return notices.Count(2329) == 1; }));
  EXPECT_EQ(notices.Notices().back().wParam, 1u);
  EXPECT_EQ(notices.Notices().back().lParam, 0);
  EXPECT_NE(Home(files::kAlertMainCustom).find("new text"), std::string::npos);
  // The old text began with "live", so its absence shows that the line was replaced and not added
  // to.
  EXPECT_EQ(Home(files::kAlertMainCustom).find("live"), std::string::npos);
  EXPECT_NE(Home(files::kAlertEmailCustom).find("c@example.org"), std::string::npos);
  EXPECT_EQ(ReadEvent(14), (std::pair<std::string, std::uint16_t>{"new text", 30}));
  EXPECT_EQ(ReadMail(14), "127.0.0.1 ups@example.org c@example.org");

  // The defaults come back for reading; the saved customisation stays.
  const std::string saved = CustomFiles();
  // The default set becomes what reads return while the files stay as the commit left them. For 14
  // that means "default text" with delay 0, and a refused mail read.
  EXPECT_EQ(console_->Result(199, EventRequest(46, 1)), 0);
  EXPECT_EQ(ReadEvent(14), (std::pair<std::string, std::uint16_t>{"default text", 0}));
  EXPECT_EQ(ReadMail(14), "refused 3") << "the definition has no mail for 14";
  EXPECT_EQ(CustomFiles(), saved);
  EXPECT_EQ(notices.Count(2329), 1u);
}

TEST_F(AlertSettingBodiesTest, AConsoleThatHasNotSignedOnIsRefusedEveryChangeOfSettingsOrSchedule) {
  // Taken before the requests, to prove at the end that not one of them reached the files.
  const std::string before = CustomFiles();
  // Every request that changes, tests or commits settings.
  const struct {
    std::uint8_t id;
    std::size_t size;
  } writes[] = {{46, 184},  {48, 544},  {51, 546},  {54, 414},  {57, 108},  {59, 0},   {60, 0},
                {133, 544}, {134, 544}, {136, 546}, {137, 546}, {145, 108}, {146, 108}, {168, 414},
                {169, 414}, {171, 184}, {198, 46},  {199, 46},
                // and the schedule's
                {183, 8},   {185, 8},   {187, 3420}, {189, 872}, {191, 28}, {193, 236}};
  for (const auto& write : writes) {
    // The request is built with at least 42 bytes to have room for its head, then cut to the real
    // size. Id 59, for example, is built with 42 bytes and sent with none.
    Bytes payload = EventRequest(std::max<std::size_t>(write.size, 42), 14);
    payload.resize(write.size);
    // The text is 39 characters and ends at offset 83, which fits the smallest payload that gets
    // it, 108 bytes. It would run past the end of the 46-byte requests.
    if (write.size >= 60) PutText(payload, 44, "127.0.0.1 ups@example.org z@example.org");
    EXPECT_EQ(console_->Result(write.id, payload), 3) << "id " << int(write.id);
  }
  // A refused request must not even open a working copy, neither of the alert settings nor of the
  // segment data.
  EXPECT_FALSE(action_->HasWorkingCopy());
  EXPECT_FALSE(action_->HasDefaultsCopy());
  EXPECT_FALSE(hx5m::GetSegmentData()->HasWorkCopy());
  EXPECT_TRUE(actions_.Mails().empty());
  EXPECT_EQ(CustomFiles(), before);
  // Reads are open.
  EXPECT_EQ(ReadEvent(14).first, "live 停電");
}

TEST_F(AlertSettingBodiesTest, AnEventIdOutsideTheDefinitionsIsRefusedAndChangesNothing) {
  // Signed on, so that the 3 expected below comes from the event id and not from a missing
  // sign-on.
  console_->SignOn();
  const struct {
    std::uint8_t id;
    std::size_t size;
  } requests[] = {{45, 184},  {46, 184},  {47, 544},  {48, 544},  {51, 546},  {53, 414},  {54, 414},
                  {57, 108},  {132, 544}, {133, 544}, {134, 544}, {135, 546}, {136, 546}, {137, 546},
                  {144, 108}, {145, 108}, {146, 108}, {167, 414}, {168, 414}, {169, 414}, {170, 184},
                  {171, 184}};
  // Tries 1024 and the largest value the 16-bit field can hold. The list has reads as well as
  // writes, since both use the id to look up an event.
  for (const std::uint16_t event : {std::uint16_t{1024}, std::uint16_t{0xFFFF}}) {
    for (const auto& request : requests) {
      Bytes payload = EventRequest(request.size, event);
      PutText(payload, 44, "x");
      EXPECT_EQ(console_->Result(request.id, payload), 3) << "id " << int(request.id) << " event " << event;
    }
  }
  EXPECT_FALSE(action_->HasWorkingCopy());
  EXPECT_TRUE(actions_.Mails().empty());
}

TEST_F(AlertSettingBodiesTest, TheConsolesRepliesCarryTheirHead) {
  // Gives the group data a marker that can be recognised at offset 36 of the reply.
  hx5::fields::WriteU16(hx5m::GetGroupData()->Data(), CHx5mGroupData::kGroupMarkerField, 0x1234);
  Bytes request = EventRequest(544, 14);
  request[0] = 0x77;  // what the console sent in the head
  auto reply = console_->Ask(132, request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  Bytes payload = reply->payload();
  // The request carried 0x77 here, so the 0 shows that the reply's head is written anew and not
  // echoed.
  EXPECT_EQ(U16At(payload, 0), 0) << "not a member";
  EXPECT_EQ(U16At(payload, 34), 0xFFFF);
  EXPECT_EQ(U16At(payload, 36), 0x1234);
  EXPECT_EQ(U16At(payload, 38), 0);
  EXPECT_EQ(TextAt(payload, 42, 500), "live.sh");

  // An event without a command line is refused, the head as sent.
  reply = console_->Ask(132, EventRequest(544, 15));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 3);

  // The family-A read answers the code as it is, without the head.
  request = EventRequest(544, 14);
  // Placed where the reply to 132 carried the group marker. It must come back as 0x5555, which
  // shows that this reply leaves the head alone.
  PutU16(request, 36, 0x5555);
  reply = console_->Ask(47, request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  EXPECT_EQ(U16At(reply->payload(), 36), 0x5555);
  EXPECT_EQ(TextAt(reply->payload(), 42, 500), "live.sh");

  // The event count of the definitions.
  reply = console_->Ask(196, Bytes(46, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  // Matches the three main lines of kCustom; kDefinition has two.
  EXPECT_EQ(U16At(reply->payload(), 40), 3);
}

TEST_F(AlertSettingBodiesTest, ATextIsTakenWithinItsFieldAndCannotBreakTheFile) {
  console_->SignOn();
  Bytes settings = EventRequest(184, 14);
  // 128 bytes of text without a NUL, a line break inside, and the flags
  // right after it.
  for (std::size_t i = 0; i < 128; ++i) settings[42 + i] = 'a';
  // The break falls on characters 8 and 9 of the text, well inside the field, so cutting off the
  // end cannot be what removes it.
  settings[50] = '\r';
  settings[51] = '\n';
  settings[170] = 1;
  EXPECT_EQ(console_->Result(171, settings), 0);
  EXPECT_EQ(console_->Result(198, Bytes(46, 0)), 0);
  const std::string text = ReadEvent(14).first;
  // One of the 128 characters is given up at the end. The length also shows that the two break
  // characters were replaced and not dropped, which would have left fewer than 127.
  EXPECT_EQ(text.size(), 127u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  const std::string main = Home(files::kAlertMainCustom);
  std::size_t lines = 0;
  for (char c : main) lines += c == '\n' ? 1 : 0;
  // One line each for events 14, 15 and 16. A break that got through to the file would raise the
  // count.
  EXPECT_EQ(lines, 3u) << main;
}

// The event alert as the control builds it.
struct EventAlertCase {
  std::uint16_t event;
  // Runs parallel to values: entry i of one belongs to entry i of the other.
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint16_t> values;
};

TEST_F(AlertSettingBodiesTest, TheEventAlertListsTheMacrosOfTheText) {
  // The macros are listed by rising kind number, not by their place in the text. Event 16 has
  // $SEGMENT, $MINUTES, $MACHINE in its text, yet the list is 1, 2, 3 with the values 0, 45 and 7.
  const EventAlertCase cases[] = {
      {14, {}, {}},                          // no macro
      {15, {3}, {7}},                        // "$SEGMENT" alone
      {16, {1, 2, 3}, {0, 45, 7}},           // all three, in this order
  };
  for (const EventAlertCase& c : cases) {
    SCOPED_TRACE(c.event);
    auto telegram = CHx5mTelegramOfId::Create(hx5m::kEventAlertId);
    // Of these arguments 45 returns as the value of kind 2 and 7 as that of kind 3, each just
    // where the text has the macro. The -2 is there for every event.
    telegram->SetBuildArguments({c.event, 45, 7, -2});
    ASSERT_TRUE(telegram->Build());
    const std::size_t m = c.kinds.size();
    // A fixed part of 24 bytes, then 4 bytes for each macro: 24, 28 and 36 bytes for the three
    // cases.
    EXPECT_EQ(telegram->GetPayloadSize(), static_cast<int>(24 + 4 * m));
    EXPECT_EQ(telegram->GetPayloadLengthField(), static_cast<std::uint16_t>(24 + 4 * m));
    EXPECT_EQ(telegram->GetPayloadU16(4), 1);
    // -2 as an unsigned 32-bit number.
    EXPECT_EQ(hx5::fields::ReadU32(telegram->Payload(), 8), 0xFFFFFFFEu);
    EXPECT_EQ(telegram->GetPayloadU16(12), c.event);
    // Level and kind are compared with what the manager says for the event, so the case table need
    // not repeat them.
    EXPECT_EQ(int{telegram->Payload()[14]}, manager_->GetEventLevel(c.event));
    EXPECT_EQ(int{telegram->Payload()[18]}, manager_->GetEventKind(c.event));
    EXPECT_EQ(telegram->GetPayloadU16(20), static_cast<std::uint16_t>(m));
    for (std::size_t i = 0; i < m; ++i) {
      // Each entry has its kind in byte 0 and its value in bytes 2 and 3. For event 16 the entries
      // start at 24, 28 and 32.
      EXPECT_EQ(telegram->Payload(24 + 4 * i)[0], c.kinds[i]);
      EXPECT_EQ(telegram->GetPayloadU16(24 + 4 * i + 2), c.values[i]);
    }
  }
}

}  // namespace
