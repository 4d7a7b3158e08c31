// The console's main window against a real service: the frame runs in the
// test process on the offscreen platform, its timers on the test's clock
// and its boxes answered by a script; hx5agent is a controller of group
// "GRP-A" on the UPS simulator. The tree shows the group's nodes, the
// access code opens the setting and control modes only once the service
// accepted it and is sent again after a reconnect, alerts reach the log
// with their texts and are answered before any page, state echoes change
// the icons in place, and the exit sends the end notice. A real hx5console
// ends when its user or root asks on the session bus, and not when
// another user does.
#include "console/e2e/console_frame_fixture.h"

namespace {

using namespace consolee2e;
using namespace std::chrono_literals;
using namespace hx5console;
namespace tg = hx5::telegram;

TEST_F(ConsoleFrameE2eTest, LoadsTheTreeAndOpensTheModesOnlyWithTheAcceptedCodeAlsoAfterAReconnect) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  frame_->RegisterPage(groupPage_);
  ASSERT_TRUE(Loaded()) << Diag();

  // The tree: the group, its UPS, the three segments and each device.
  CHXQTLeftView& tree = frame_->Tree();
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  QTreeWidgetItem* group = tree.topLevelItem(0);
  EXPECT_EQ(ItemText(group), "GRP-A");
  ASSERT_EQ(group->childCount(), 1);
  QTreeWidgetItem* ups = group->child(0);
  EXPECT_EQ(CHXQTLeftView::KeyOf(ups).Level(), kLevelUps);
  ASSERT_EQ(ups->childCount(), 3);
  EXPECT_EQ(ItemText(ups->child(0)), "負荷ｾｸﾞﾒﾝﾄ全体");
  EXPECT_EQ(ItemText(ups->child(1)), "負荷ｾｸﾞﾒﾝﾄ 1");
  EXPECT_EQ(ItemText(ups->child(2)), "負荷ｾｸﾞﾒﾝﾄ 2");
  const struct {
    int segmentRow;
    const char* name;
    int kind;
    std::uint32_t level;
  } devices[] = {{0, "CTRL", 12, kLevelControllerDevice},
                 {1, "MEMBER", 13, kLevelMemberDevice},
                 {1, "PC1", 20, kLevelOtherDevice},
                 {2, "HUB", 50, kLevelOtherDevice}};
  for (const auto& d : devices) {
    QTreeWidgetItem* segment = ups->child(d.segmentRow);
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < segment->childCount(); ++i) {
      if (ItemText(segment->child(i)) == d.name) found = segment->child(i);
    }
    ASSERT_NE(found, nullptr) << d.name;
    const CNodeKey key = CHXQTLeftView::KeyOf(found);
    EXPECT_EQ(key.Level(), d.level) << d.name;
    DeviceSummary summary;
    ASSERT_TRUE(LiveMngData().GetDeviceSummary(summary, key)) << d.name;
    EXPECT_EQ(found->data(0, CHXQTLeftView::kImageRole).toInt(), TreeImageIndex(d.level, summary.state, d.kind))
        << d.name;
  }
  EXPECT_EQ(tree.SelectedKey()->Level(), kLevelUpsGroup);
  // The line of the fetch's end, among the alerts the service kept for a console.
  bool started = false;
  for (int line = 0; line < frame_->LogView().LineCount(); ++line) {
    started = started || frame_->LogView().LineText(line).find("GRP-A[ZEDude]との通信を開始しました") != std::string::npos;
  }
  EXPECT_TRUE(started);
  EXPECT_FALSE(frame_->ModeCommandEnabled(kModeSetting));
  EXPECT_FALSE(frame_->ModeCommandEnabled(kModeControl));

  // A wrong code: refused, said so, the modes stay closed.
  ASSERT_TRUE(Authenticate("wrong")) << Diag();
  ASSERT_FALSE(dialogs_.messages.empty());
  const std::string refusal = dialogs_.messages.back();
  EXPECT_EQ(refusal.rfind("ｱｸｾｽｺｰﾄﾞの認証に失敗しました。\n設定ﾓｰﾄﾞ、制御ﾓｰﾄﾞは使用できません。", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("　ｴﾗｰｺｰﾄﾞ： 0x03"), std::string::npos) << refusal;
  EXPECT_FALSE(frame_->Authorised());
  EXPECT_TRUE(frame_->Commands().KeptAccessCode().empty());
  EXPECT_FALSE(frame_->ModeCommandEnabled(kModeSetting));

  // The right one opens them.
  ASSERT_TRUE(Authenticate(kCode)) << Diag();
  ASSERT_TRUE(RunUntil([&] { return frame_->ModeCommandEnabled(kModeSetting); })) << Diag();
  EXPECT_TRUE(frame_->ModeCommandEnabled(kModeControl));
  EXPECT_EQ(frame_->Commands().KeptAccessCode(), kCode);

  // A reconnect fetches again and signs on again before any page asks.
  const std::size_t before = traffic_.sent.size();
  frame_->OnCommand(kCmdReconnect);
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<int> ids = traffic_.SentIds();
    return std::find(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end(), 123) != ids.end() &&
           channel_->AwaitedCode() == 0xFFFF && !progress_.running;
  })) << Diag();
  const std::vector<int> ids = traffic_.SentIds();
  const std::vector<int> again(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end());
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ(again.front(), 111);
  const auto end = std::find(again.begin(), again.end(), 113);
  ASSERT_NE(end, again.end());
  EXPECT_EQ(*(end + 1), 123);
  EXPECT_TRUE(frame_->Authorised());
  ASSERT_TRUE(RunUntil([&] { return frame_->Tree().SelectedKey().has_value(); }));
  ASSERT_EQ(frame_->TabView().CurrentPage(), &groupPage_);
  groupPage_.Ask();
  ASSERT_TRUE(RunUntil([&] { return !groupPage_.statuses.empty(); })) << Diag();
  EXPECT_EQ(groupPage_.statuses.back(), 0) << "the service forgot the console's code";

  // A load segment has only the information and configuration pages.
  CHXQTTabView& tabs = frame_->TabView();
  ASSERT_TRUE(tree.SelectKey(Key(kLevelSegment, 1)));
  ASSERT_TRUE(RunUntil([&] { return tabs.Key() == Key(kLevelSegment, 1); }));
  for (int tab = 0; tab < 5; ++tab) EXPECT_EQ(tabs.TabControl(kModeDisplay).IsTabEnabled(tab), tab == 0) << tab;
  frame_->OnCommand(kCmdModeSetting);
  ASSERT_TRUE(RunUntil([&] { return tabs.Mode() == kModeSetting; }));
  for (int tab = 0; tab < 6; ++tab) EXPECT_EQ(tabs.TabControl(kModeSetting).IsTabEnabled(tab), tab == 0) << tab;
}

TEST_F(ConsoleFrameE2eTest, AnAlertIsLoggedWithItsTextAndAnsweredFirstAndAnEchoChangesTheIconInPlace) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  ASSERT_TRUE(Loaded()) << Diag();
  CHXQTLeftView& tree = frame_->Tree();
  const CNodeKey upsKey = Key(kLevelUps);
  ASSERT_NE(tree.FindItem(upsKey), nullptr);
  ASSERT_TRUE(tree.SelectKey(upsKey));
  ASSERT_TRUE(RunUntil([&] { return frame_->TabView().Key() == upsKey; }));
  const int upsImage = tree.FindItem(upsKey)->data(0, CHXQTLeftView::kImageRole).toInt();
  const int linesBefore = frame_->LogView().LineCount();
  const std::size_t sentBefore = traffic_.sent.size();
  const int echoesBefore = traffic_.ReceivedCount(143);

  ASSERT_EQ(controller_->ups().Control("alarm 57 on"), "ok");
  ASSERT_TRUE(RunUntil([&] {
    for (int i = 0; i < frame_->LogView().LineCount(); ++i) {
      if (frame_->LogView().LineText(i).find("power failed") != std::string::npos) return true;
    }
    return false;
  })) << Diag();
  int row = 0;
  while (frame_->LogView().LineText(row).find("power failed") == std::string::npos) ++row;
  const std::string line = frame_->LogView().LineText(row);
  // " yyyy/mm/dd hh:mm:ss GRP-A power failed", red: caution level 3.
  ASSERT_GE(line.size(), 21u);
  EXPECT_EQ(line[0], ' ');
  EXPECT_EQ(line[5], '/');
  EXPECT_EQ(line.substr(21), "GRP-A power failed");
  EXPECT_EQ(frame_->LogView().LineImage(row), LogImageIndex(3));
  EXPECT_GT(frame_->LogView().LineCount(), linesBefore);
  EXPECT_GE(dialogs_.screenSaverStops, 1);

  // The answer: an empty 142 of status 0, before anything a page asks.
  ASSERT_TRUE(RunUntil([&] {
    for (std::size_t i = sentBefore; i < traffic_.sent.size(); ++i) {
      if (traffic_.sent[i][tg::kIdOffset] == 142) return true;
    }
    return false;
  }));
  std::size_t answer = sentBefore;
  while (traffic_.sent[answer][tg::kIdOffset] != 142) ++answer;
  EXPECT_EQ(traffic_.sent[answer].size(), tg::kHeaderSize);
  EXPECT_EQ(traffic_.sent[answer][tg::kResultOffset], 0);
  for (std::size_t i = sentBefore; i < answer; ++i) {
    const int id = traffic_.sent[i][tg::kIdOffset];
    EXPECT_TRUE(id == 142 || id == 143) << "telegram " << id << " went before the alert's answer";
  }

  // The service's state echo follows: the UPS's icon changes in place.
  ASSERT_TRUE(RunUntil([&] { return traffic_.ReceivedCount(143) > echoesBefore; })) << Diag();
  ASSERT_TRUE(RunUntil([&] {
    return tree.FindItem(upsKey) && tree.FindItem(upsKey)->data(0, CHXQTLeftView::kImageRole).toInt() != upsImage;
  })) << Diag();
  EXPECT_EQ(tree.SelectedKey(), upsKey);
  ASSERT_EQ(controller_->ups().Control("alarm 57 off"), "ok");
}

TEST_F(ConsoleFrameE2eTest, TheExitAsksThenSendsTheEndNoticeAfterWhichNoAlertComes) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  ASSERT_TRUE(Loaded()) << Diag();

  // Cancel keeps everything running.
  dialogs_.answerOk = false;
  frame_->close();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0], "UPSTrellanを終了しますか？");
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_NE(traffic_.SentIds().back(), 128);

  dialogs_.answerOk = true;
  frame_->close();
  ASSERT_TRUE(RunUntil([&] { return !frame_->isVisible() && traffic_.SentIds().back() == 128; })) << Diag();
  const Bytes& notice = traffic_.sent.back();
  EXPECT_EQ(notice.size(), 124u);
  // The service forgets the console: no alert comes after the notice.
  const int alertsBefore = traffic_.AlertsReceived(357);
  const int failuresBefore = AlertedCount(357);
  ASSERT_EQ(controller_->ups().Control("alarm 57 on"), "ok");
  ASSERT_TRUE(RunUntil([&] { return AlertedCount(357) >= failuresBefore + 2; })) << Diag();
  // A round trip after the alert gives a datagram sent with it the time to arrive.
  channel_->SetExiting(false);
  frame_->Commands().SetPageOnScreen(&groupPage_);
  frame_->Commands().Authenticate(kCode);
  RunUntil([&] { return channel_->AwaitedCode() == 0xFFFF && traffic_.ReceivedCount(123) >= 1; });
  EXPECT_EQ(traffic_.AlertsReceived(357), alertsBefore) << Diag();
  ASSERT_EQ(controller_->ups().Control("alarm 57 off"), "ok");
}

TEST_F(ConsoleFrameE2eTest, WithTheServiceSilentTheEndNoticeGoesThreeTimesAndTheWindowCloses) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  ASSERT_TRUE(Loaded()) << Diag();
  controller_->agent().Signal(SIGKILL);
  controller_->agent().WaitForExit(20000);

  frame_->close();
  ASSERT_TRUE(RunUntil([&] { return !frame_->isVisible(); }));
  const auto notices = [&] {
    const std::vector<int> ids = traffic_.SentIds();
    return std::count(ids.begin(), ids.end(), 128);
  };
  EXPECT_EQ(notices(), 1);
  // Each second of the frame's clock sends it again, three sends in all.
  for (int second = 1; second <= 3 && frame_->isVisible() == false; ++second) {
    channel_->OnTimer(channel::kSecondTimerId);
    RunUntil([] { return true; });
  }
  EXPECT_EQ(notices(), 3);
  EXPECT_TRUE(frame_->Commands().DataLoaded() == false) << "the notice's last attempt ended the console";
}

// ---- the real console, asked on the session bus

class ConsoleProcessE2eTest : public ConsoleFrameE2eTest {
 protected:
  static constexpr char kLoaded[] = "Console: read the configuration of group GRP-A";
  static constexpr char kEnding[] = "Console: tells the service that it ends";

  // hx5console as its user starts it: its runtime folder private, its
  // settings in the working folder.
  void StartConsole() {
    runtime_ = temp_.root() + "run/user/" + std::to_string(geteuid()) + "/";
    ASSERT_TRUE(hx5::MakeDirectories(runtime_, 0700));
    temp_.WriteHomeFile("HXQConsole.ini", std::string("[Moniter]\r\nIP=") + kServiceAddress + "\r\n");
    std::vector<std::string> env = hx5test::EnvironmentWith("QT_QPA_PLATFORM", "offscreen");
    console_ = std::make_unique<hx5test::ChildProcess>(
        std::vector<std::string>{hx5test::BinDir() + "/hx5console"},
        hx5test::ChildOptions{.env = env, .stdinFile = "/dev/null", .stdoutFile = temp_.base() + "console.out",
                              .stderrToStdout = true, .workDir = temp_.home()});
    ASSERT_TRUE(console_->Started());
    // Loaded: its exit owes the service the end notice.
    ASSERT_TRUE(hx5test::Eventually([&] { return Listening() && Diag().find(kLoaded) != std::string::npos; }, 30s))
        << Diag() << hx5test::ReadFileText(temp_.base() + "console.out");
  }
  std::string Folder() const { return runtime_ + "hx5console/"; }
  bool Listening() const {
    struct stat st;
    return stat(hx5::NamedWindowSocketPath(kMainWindowName, Folder()).c_str(), &st) == 0;
  }
  int Post(std::uint32_t message, bool asOtherUser) {
    std::vector<std::string> command;
    if (asOtherUser) {
      command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                 "--clear-groups"};
    }
    command.push_back(hx5test::BinDir() + "/bus_post_driver");
    command.insert(command.end(), {"--folder", Folder(), kMainWindowName, std::to_string(message)});
    hx5test::ChildProcess post(command, hx5test::ChildOptions{.stdinFile = "/dev/null"});
    return post.Wait();
  }

  std::string runtime_;
  std::unique_ptr<hx5test::ChildProcess> console_;
};

TEST_F(ConsoleProcessE2eTest, ACloseFromItsUserEndsItWithTheEndNoticeAndOneFromAnotherUserDoesNot) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  if (geteuid() == 0) {
    // Open the way to the socket so that only the console's own check stands.
    for (const std::string& folder : {temp_.base(), temp_.root(), temp_.root() + "run/", temp_.root() + "run/user/", runtime_}) {
      ASSERT_EQ(chmod(folder.c_str(), 0711), 0) << folder;
    }
    EXPECT_EQ(Post(kCloseMessage, /*asOtherUser=*/true), 0);
    ASSERT_TRUE(hx5test::Eventually([&] { return Diag().find("refused message 0x10 of user 65534") != std::string::npos; },
                                    10s))
        << Diag();
    EXPECT_TRUE(console_->IsRunning());
  }
  EXPECT_EQ(Post(kCloseMessage, /*asOtherUser=*/false), 0);
  const std::optional<int> status = console_->WaitForExit(20000);
  ASSERT_TRUE(status.has_value()) << Diag() << hx5test::ReadFileText(temp_.base() + "console.out");
  EXPECT_EQ(*status, 0) << hx5test::ReadFileText(temp_.base() + "console.out");
  EXPECT_NE(Diag().find(kEnding), std::string::npos) << Diag();
}

}  // namespace
