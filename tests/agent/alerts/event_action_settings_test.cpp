/*
 * Drives the settings requests of the event action with byte blocks: an event code and fields at
 * fixed offsets, answered in place. Set requests gather in a working copy until CommitSettings
 * brings them into the live manager and the customisation files. Get requests read the live
 * manager, or the defaults copy while LoadDefaultSettings has one open. The answers are 0 for
 * done, 3 for a code outside the table or an action that is off, and 6 when a file fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/alerts/alert_request.h"
#include "agent/alerts/event_action.h"
#include "common/alerts/alert_manager.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

namespace alerts = hx5::alerts;
namespace files = hx5::files;
using hx5test::MainLine;
using Block = std::vector<std::uint8_t>;

// Actions that do nothing: these tests are about settings, and no command, mail, modem or
// broadcast may go out from them.
class NoActions : public CHx5mAlertActions {
 public:
  void ExecuteCommand(const std::string&) override {}
  void ModemCommand(const std::string&, const std::string&) override {}
  void EmailCommand(const std::string&, const std::string&) override {}
  void BcastCommand(const std::string&, const std::string&, std::uint16_t) override {}
};

// Event 14 has all four actions switched on and 357 has none, so one can be seen going off and the
// other coming on.
const hx5test::AlertFileSet kCustom = {
    MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "live text", 5) +
        MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "fan"),
    "14,\"live.sh\"\n", "14,\"srv a@x b@x\"\n", "14,COM2,\"ATZ\"\n", "14,3,\"WG1\"\n"};

// Shares code 14 with the customisation but gives it another text and command, so a reply shows
// which set it was read from.
const hx5test::AlertFileSet kDefinition = {
    MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "default text", 0) +
        MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "back"),
    "14,\"default.sh\"\n", "", "", ""};

class EventActionSettingsTest : public testing::Test {
 protected:
  EventActionSettingsTest() {
    ResetSystemInfoCache();
    hx5test::WriteAlertFiles(root_, kCustom);
    hx5test::WriteAlertFiles(root_, kDefinition, true);
    action_ = std::make_unique<CHx5mEventAction>(manager_, CHx5mEventAction::Services{&actions_, nullptr});
    // Initialise loads the customisation, so both file sets have to be written before it.
    EXPECT_EQ(action_->Initialise(alerts::kCustomisation), 1);
  }
  ~EventActionSettingsTest() override { ResetSystemInfoCache(); }

  static Block Request(std::size_t size, std::uint16_t code) {
    // The block starts zeroed, so a field the test leaves alone reads as an empty text or 0. The
    // size must reach past the code's two bytes.
    Block block(size);
    std::memcpy(block.data() + alerts::kEventCodeOffset, &code, 2);
    return block;
  }
  static std::string TextAt(const Block& block, std::size_t offset) {
    // Reads up to the first NUL, so the block must hold one at or after the offset.
    return reinterpret_cast<const char*>(block.data() + offset);
  }
  static std::uint16_t U16At(const Block& block, std::size_t offset) {
    std::uint16_t value;
    // Copied rather than read through a cast pointer, as the offset need not be aligned for a
    // 16-bit value.
    std::memcpy(&value, block.data() + offset, 2);
    return value;
  }

  // Reads the command line of code: the result and the text.
  std::pair<int, std::string> ReadCommand(std::uint16_t code) {
    Block block = Request(alerts::kCommandRequestSize, code);
    const int result = action_->GetCommandSetting(block);
    return {result, TextAt(block, alerts::kTextOffset)};
  }

  std::string Home(const char* name) const { return hx5test::ReadFileText(root_.home() + name); }

  hx5test::TempRoot root_;
  NoActions actions_;
  std::shared_ptr<CHx5mAlertManager> manager_ = std::make_shared<CHx5mAlertManager>(1);
  // Declared after actions_ and so destroyed before it, as the action is handed a plain pointer to
  // actions_.
  std::unique_ptr<CHx5mEventAction> action_;
};

TEST_F(EventActionSettingsTest, ChangesShowOnlyAfterTheCommitWhichWritesTheCustomisation) {
  Block set = alerts::MakeTextRequest(alerts::kCommandRequestSize, 14, "changed.sh");
  EXPECT_EQ(action_->SetCommandSetting(set), 0);
  // The set answered 0, yet the reply and the file still show the old command: the edit is in the
  // working copy alone.
  EXPECT_EQ(ReadCommand(14), (std::pair<int, std::string>{0, "live.sh"}));
  EXPECT_EQ(Home(files::kAlertCommandCustom), kCustom.command);

  EXPECT_EQ(action_->CommitSettings(), 0);
  // A commit uses the working copy up; the next set request starts a new one.
  EXPECT_FALSE(action_->HasWorkingCopy());
  EXPECT_EQ(ReadCommand(14), (std::pair<int, std::string>{0, "changed.sh"}));
  EXPECT_EQ(Home(files::kAlertCommandCustom), "14,\"changed.sh\"\n");
  EXPECT_EQ(Home(files::kAlertCommandDefinition), kDefinition.command);
}

TEST_F(EventActionSettingsTest, AnEmptyTextSwitchesTheActionOff) {
  const struct {
    const char* what;
    std::function<int(Block&)> set;
    std::function<int(Block&)> get;
    std::size_t size;
    std::size_t textOffset;
  } cases[] = {
      {"command", [&](Block& b) { return action_->SetCommandSetting(b); },
       [&](Block& b) { return action_->GetCommandSetting(b); }, alerts::kCommandRequestSize, alerts::kTextOffset},
      {"e-mail", [&](Block& b) { return action_->SetEmailSetting(b); },
       [&](Block& b) { return action_->GetEmailSetting(b); }, alerts::kEmailRequestSize, alerts::kTextOffset},
      {"modem", [&](Block& b) { return action_->SetModemSetting(b); },
       [&](Block& b) { return action_->GetModemSetting(b); }, alerts::kModemRequestSize, alerts::kModemTextOffset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is left zeroed, which is the empty text that switches the action off.
    Block set = Request(c.size, 14);
    EXPECT_EQ(c.set(set), 0);
    EXPECT_EQ(action_->CommitSettings(), 0);
    Block get = Request(c.size, 14);
    EXPECT_EQ(c.get(get), 3);
  }
  // Only event 14 had actions, so with them off no line is left and the files are empty rather
  // than missing.
  EXPECT_EQ(Home(files::kAlertCommandCustom), "");
  EXPECT_EQ(Home(files::kAlertEmailCustom), "");
  EXPECT_EQ(Home(files::kAlertModemCustom), "");
}

TEST_F(EventActionSettingsTest, ModemPortTakesEveryDigitAfterCom) {
  // COM10 must give 10 and not 1. COMX has no digits and gives port 0, but the action stays on
  // because its text is not empty.
  for (const auto& [text, port] : std::vector<std::pair<std::string, int>>{{"COM10", 10}, {"COM3", 3}, {"COMX", 0}}) {
    SCOPED_TRACE(text);
    Block set = alerts::MakeModemRequest(14, text, "ATDT1");
    EXPECT_EQ(action_->SetModemSetting(set), 0);
    EXPECT_EQ(action_->CommitSettings(), 0);
    Block get = Request(alerts::kModemRequestSize, 14);
    EXPECT_EQ(action_->GetModemSetting(get), 0);
    EXPECT_EQ(TextAt(get, alerts::kModemPortOffset), "COM" + std::to_string(port));
    EXPECT_EQ(TextAt(get, alerts::kModemTextOffset), "ATDT1");
  }
  // Each round commits over the one before, so the file holds the last case alone.
  EXPECT_EQ(Home(files::kAlertModemCustom), "14,COM0,\"ATDT1\"\n");
}

TEST_F(EventActionSettingsTest, BroadcastSettingIsSwitchedOnWithModeAndTarget) {
  Block set = alerts::MakeBroadcastRequest(357, 2, "PC9");
  EXPECT_EQ(action_->SetBroadcastSetting(set), 0);
  // The block is used for both reads: the answer 3 leaves the event code in it as it was.
  Block get = Request(alerts::kBroadcastRequestSize, 357);
  EXPECT_EQ(action_->GetBroadcastSetting(get), 3);  // not committed yet
  EXPECT_EQ(action_->CommitSettings(), 0);
  EXPECT_EQ(action_->GetBroadcastSetting(get), 0);
  EXPECT_EQ(U16At(get, alerts::kModeOffset), 2);
  EXPECT_EQ(TextAt(get, alerts::kTargetOffset), "PC9");
  // The commit writes every event's row, so the untouched row of event 14 stands beside the new
  // one.
  EXPECT_EQ(Home(files::kAlertBroadcastCustom), "14,3,\"WG1\"\n357,2,\"PC9\"\n");
}

TEST_F(EventActionSettingsTest, EventSettingsReadAndWriteTheirFields) {
  Block get = Request(alerts::kEventSettingsSize, 14);
  EXPECT_EQ(action_->GetEventSettings(get), 0);
  EXPECT_EQ(TextAt(get, alerts::kTextOffset), "live text");
  EXPECT_EQ(get[alerts::kCommandFlagOffset], 1);
  EXPECT_EQ(get[alerts::kEmailFlagOffset], 1);
  EXPECT_EQ(get[alerts::kModemFlagOffset], 1);
  // Event 14 broadcasts with mode 3, but this field tells only on or off. It is two bytes wide,
  // unlike the three flags before it.
  EXPECT_EQ(U16At(get, alerts::kBroadcastFlagOffset), 1);
  EXPECT_EQ(U16At(get, alerts::kDelayOffset), 5);
  EXPECT_EQ(get[alerts::kDisplayOffset], 1);

  // A message text that fills its field without a NUL stays within it.
  Block set = Request(alerts::kEventSettingsSize, 14);
  std::memset(set.data() + alerts::kTextOffset, 'm', alerts::kMessageTextSize);
  set[alerts::kCommandFlagOffset] = 1;
  set[alerts::kEmailFlagOffset] = 0;
  set[alerts::kModemFlagOffset] = 1;
  const std::uint16_t broadcast = 1, delay = 30, display = 2;
  std::memcpy(set.data() + alerts::kBroadcastFlagOffset, &broadcast, 2);
  std::memcpy(set.data() + alerts::kDelayOffset, &delay, 2);
  std::memcpy(set.data() + alerts::kDisplayOffset, &display, 2);
  EXPECT_EQ(action_->SetEventSettings(set), 0);
  EXPECT_EQ(action_->CommitSettings(), 0);

  const CHx5mAlertEntry entry = manager_->GetEntry(14).value();
  // The field is 128 bytes, and a text without a NUL is stored whole.
  EXPECT_EQ(entry.messageText, std::string(128, 'm'));
  EXPECT_EQ(entry.commandFlag, 1);
  EXPECT_EQ(entry.commandLine, "");  // texts are reset with the flags
  EXPECT_EQ(entry.emailFlag, 0);
  // The port was 2 and the broadcast mode 3. Both fall to 0 although their flags were sent as 1:
  // the request sets an action's on or off state and drops its details.
  EXPECT_EQ(entry.modemPort, 0);
  EXPECT_EQ(entry.broadcastMode, 0);
  EXPECT_EQ(entry.broadcastTarget, "");
  EXPECT_EQ(entry.delay, 30);
  EXPECT_EQ(entry.display, 2);

  // The reply cuts the text to 127 bytes and a NUL.
  Block again = Request(alerts::kEventSettingsSize, 14);
  EXPECT_EQ(action_->GetEventSettings(again), 0);
  EXPECT_EQ(TextAt(again, alerts::kTextOffset), std::string(127, 'm'));
}

TEST_F(EventActionSettingsTest, RequestTextsStayWithinTheirFieldsAndLines) {
  // A short payload ends the text where the payload ends; control
  // characters cannot break the saved line.
  Block shortCommand = Request(60, 14);
  std::memset(shortCommand.data() + alerts::kTextOffset, 'c', 18);
  EXPECT_EQ(action_->SetCommandSetting(shortCommand), 0);
  Block target = alerts::MakeBroadcastRequest(14, 5, "");
  // All 64 bytes of the field are used and come back as 64 characters, so the reader must stop at
  // the field's end and not look for a NUL.
  std::memset(target.data() + alerts::kTargetOffset, 't', alerts::kTargetSize);  // no NUL up to the end
  EXPECT_EQ(action_->SetBroadcastSetting(target), 0);
  // The line feed is saved as a blank. Kept as it is, it would split the row in two and leave b@x
  // on a line without an event code.
  Block email = alerts::MakeTextRequest(alerts::kEmailRequestSize, 14, "srv a@x\nb@x");
  EXPECT_EQ(action_->SetEmailSetting(email), 0);
  EXPECT_EQ(action_->CommitSettings(), 0);
  EXPECT_EQ(manager_->GetCommand(14).text, std::string(18, 'c'));
  EXPECT_EQ(manager_->GetBroadcast(14).target, std::string(64, 't'));
  EXPECT_EQ(Home(files::kAlertEmailCustom), "14,\"srv a@x b@x\"\n");
}

TEST_F(EventActionSettingsTest, CodesOfTheTableOnlyAndUndefinedCodesChangeNothing) {
  // Both codes lie outside the table, and get and set requests alike refuse them with 3.
  for (std::uint16_t code : {1024, 4000}) {
    Block command = alerts::MakeTextRequest(alerts::kCommandRequestSize, code, "x.sh");
    EXPECT_EQ(action_->SetCommandSetting(command), 3);
    EXPECT_EQ(action_->GetCommandSetting(command), 3);
    Block event = Request(alerts::kEventSettingsSize, code);
    EXPECT_EQ(action_->GetEventSettings(event), 3);
    EXPECT_EQ(action_->SetEventSettings(event), 3);
    Block broadcast = alerts::MakeBroadcastRequest(code, 1, "x");
    EXPECT_EQ(action_->SetBroadcastSetting(broadcast), 3);
    EXPECT_EQ(action_->GetBroadcastSetting(broadcast), 3);
  }
  // A refused set must not open a working copy, or a later commit would have one to write out
  // although nothing was edited.
  EXPECT_FALSE(action_->HasWorkingCopy());
  // A code the copy does not define: answered 0, nothing made up.
  Block command = alerts::MakeTextRequest(alerts::kCommandRequestSize, 600, "x.sh");
  EXPECT_EQ(action_->SetCommandSetting(command), 0);
  EXPECT_EQ(action_->CommitSettings(), 0);
  EXPECT_FALSE(manager_->IsDefined(600));
  EXPECT_EQ(ReadCommand(600).first, 3);
}

TEST_F(EventActionSettingsTest, DefaultsAreShownUntilTheCountAfterTheNames) {
  // The logged-on entry is number 0 and WG1 number 1, which gives the user count of 2 and the name
  // asked for below.
  ASSERT_TRUE(manager_->SetBroadcastDestinations({CHx5mAlertManager::kLoggedOnComputers, "WG1"}));
  EXPECT_EQ(action_->LoadDefaultSettings(), 0);
  EXPECT_EQ(ReadCommand(14), (std::pair<int, std::string>{0, "default.sh"}));
  Block count = Request(alerts::kEventCountRequestSize, 0);
  EXPECT_EQ(action_->GetCustomizedEventCount(count), 0);
  // The reply puts the count where the request had its event code. The 2 are events 14 and 15 of
  // the definition files.
  EXPECT_EQ(U16At(count, alerts::kEventCodeOffset), 2);

  // The console counts and names the destinations, then counts again.
  Block users = Request(alerts::kUserCountRequestSize, 0);
  EXPECT_EQ(action_->GetBroadcastUserCount(users), 0);
  EXPECT_EQ(U16At(users, alerts::kEventCodeOffset), 2);
  EXPECT_TRUE(action_->HasDefaultsCopy());
  // Here the code field carries the number of the destination, not an event.
  Block user = Request(alerts::kUserRequestSize, 1);
  EXPECT_EQ(action_->GetBroadcastUser(user), 0);
  EXPECT_EQ(TextAt(user, alerts::kTextOffset), "WG1");
  EXPECT_TRUE(action_->HasDefaultsCopy());
  // The same request kept the defaults copy the first time. Now that a name has been read, it
  // drops the copy, and the next get request sees the live settings again.
  EXPECT_EQ(action_->GetBroadcastUserCount(users), 0);
  EXPECT_FALSE(action_->HasDefaultsCopy());
  EXPECT_EQ(ReadCommand(14), (std::pair<int, std::string>{0, "live.sh"}));

  // The definition files were only read.
  EXPECT_EQ(Home(files::kAlertMainCustom), kCustom.main);
  EXPECT_EQ(Home(files::kAlertCommandCustom), kCustom.command);
}

TEST_F(EventActionSettingsTest, FailuresOfFilesAnswerSix) {
  // The modem definition was an empty file, which loads well; a missing one fails the whole load.
  // The live events stay and no half-read copy is left.
  std::filesystem::remove(root_.home() + files::kAlertModemDefinition);
  EXPECT_EQ(action_->LoadDefaultSettings(), 6);
  EXPECT_EQ(manager_->GetEventCount(), 2);
  EXPECT_FALSE(action_->HasDefaultsCopy());

  std::filesystem::remove(root_.home() + files::kAlertCommandCustom);
  std::filesystem::create_directory(root_.home() + files::kAlertCommandCustom);
  // The file inside keeps the folder from being removed or replaced as an empty one could be, so
  // the write of the commands must fail.
  root_.WriteHomeFile(std::string(files::kAlertCommandCustom) + "/x", "x");
  Block set = alerts::MakeTextRequest(alerts::kCommandRequestSize, 14, "new.sh");
  EXPECT_EQ(action_->SetCommandSetting(set), 0);
  EXPECT_EQ(action_->CommitSettings(), 6);
  // The live manager took the edits all the same.
  EXPECT_EQ(manager_->GetCommand(14).text, "new.sh");
}

TEST_F(EventActionSettingsTest, RebindMakesTheCopiesAnewFromTheNewManager) {
  Block set = alerts::MakeTextRequest(alerts::kCommandRequestSize, 14, "edit.sh");
  // Opens a working copy, and the next line a defaults copy, so that Rebind has both to make anew.
  action_->SetCommandSetting(set);
  ASSERT_EQ(action_->LoadDefaultSettings(), 0);
  // Without a manager to bind to, Rebind answers 0.
  EXPECT_EQ(action_->Rebind(nullptr, alerts::kCustomisation), 0);

  // Event 40 stands in no other file, so its text can only come from the new manager.
  root_.WriteHomeFile(files::kAlertMainCustomType3, MainLine(40, "UPSAlarm", "Major", "Outbreak", "Red", "type 3"));
  auto renewed = std::make_shared<CHx5mAlertManager>(3);
  ASSERT_EQ(renewed->Load(alerts::kCustomisationType3), 1);
  EXPECT_EQ(action_->Rebind(renewed, alerts::kCustomisationType3), 1);
  EXPECT_EQ(action_->LiveManager(), renewed);
  EXPECT_TRUE(action_->HasWorkingCopy());
  EXPECT_TRUE(action_->HasDefaultsCopy());
  // Both copies now hold the new manager's definitions, not the edit.
  Block event = Request(alerts::kEventSettingsSize, 40);
  // With a defaults copy open, this reply is read from it, while the commit below writes the
  // working copy: each copy is checked once.
  EXPECT_EQ(action_->GetEventSettings(event), 0);
  EXPECT_EQ(TextAt(event, alerts::kTextOffset), "type 3");
  EXPECT_EQ(action_->CommitSettings(), 0);
  // The row goes to the type 3 file, so Rebind has also changed which files a commit writes. Event
  // 14, edited before, is not in it.
  EXPECT_EQ(Home(files::kAlertMainCustomType3),
            "40,UPSAlarm,Major,Outbreak,Red,type 3,Non,Non,Non,Non,0,Normal,HXANTLOG_40\n");
}

}  // namespace
