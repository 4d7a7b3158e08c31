/*
 * Checks the rebuild of the broadcast destinations: the logged-on entry first, then names from the
 * settings file, the alerts' targets and the network, each once. A refresh puts the same list into
 * the manager and into a numbered list file, and answers its length, or 0 on failure. The tests
 * compare that answer, the manager and the file.
 */
#include "agent/alerts/broadcast_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/netneighbourhood.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

namespace files = hx5::files;
using hx5test::MainLine;
using Names = std::vector<std::string>;

class BroadcastListTest : public testing::Test {
 protected:
  // Runs after root_ is built, and the reset in the destructor runs before root_ goes, so nothing
  // cached under another test's folder is used here.
  BroadcastListTest() { ResetSystemInfoCache(); }
  ~BroadcastListTest() override { ResetSystemInfoCache(); }

  void LoadAlerts(const std::string& broadcastFile) {
    hx5test::WriteAlertFiles(root_, {MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "a") +
                                         MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "b") +
                                         MainLine(16, "UPSAlarm", "Major", "Outbreak", "Red", "c") +
                                         MainLine(17, "UPSAlarm", "State", "Restoration", "Green", "d"),
                                     "", "", "", broadcastFile});
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(manager_.Load(hx5::alerts::kCustomisation), 1);
  }

  std::string ListFile() const { return hx5test::ReadFileText(root_.home() + files::kBroadcastList); }

  hx5test::TempRoot root_;
  CHx5mAlertManager manager_;
};

TEST_F(BroadcastListTest, WithNothingToFindTheListIsTheLoggedOnEntryAlone) {
  EXPECT_EQ(RefreshBroadcastList(manager_), 1);
  // Spelled out in bytes where the other tests build on kLoggedOnComputers, so a change to that
  // constant shows up here.
  const std::string expected = "\x30\x2c\x22\x83\x8d\x83\x4f\x83\x49\x83\x93\x92\x86\x82\xcc\x83\x52\x83\x93"
                               "\x83\x73\x83\x85\x81\x5b\x83\x5e\x22\x0a";
  EXPECT_EQ(ListFile(), expected);
  EXPECT_EQ(manager_.GetBroadcastDestinations(), Names{CHx5mAlertManager::kLoggedOnComputers});
  // The default network backend says nothing, to the log either.
  EXPECT_EQ(root_.DiagLogText(), "");
}

TEST_F(BroadcastListTest, EachNameStandsOnceAtItsFirstPlace) {
  // Mode 0 (the logged-on computers) and 0xFFFF (every destination) are
  // no targets; a switched-on mode 2 is.
  LoadAlerts("14,2,\"SALES\"\n15,0,\"NOTME\"\n16,65535,\"NORME\"\n17,2,\"PC07\"\n");
  // The file is found under this lower-case name too. Its lines show the reading rules: the CR is
  // dropped, a name with a blank counts only in quotes, an empty line is skipped, and the second
  // PC07 adds nothing.
  root_.WriteHomeFile("hx5bcast.cfg",
                      "PC07\r\n"
                      "two words\n"
                      "\"Room 5\"\n"
                      "\n"
                      "SALES\n"
                      "PC07\n");
  hx5::StaticNetNeighbourhood network({"WORKGROUP", "SALES", "PC07", "ACCT"});
  // 6 = the logged-on entry + 3 names from the settings file + WORKGROUP and ACCT. The alert
  // targets SALES and PC07 are in the list already.
  EXPECT_EQ(RefreshBroadcastList(manager_, network), 6);
  EXPECT_EQ(manager_.GetBroadcastDestinations(),
            (Names{CHx5mAlertManager::kLoggedOnComputers, "PC07", "Room 5", "SALES", "WORKGROUP", "ACCT"}));
  EXPECT_EQ(ListFile(), std::string("0,\"") + CHx5mAlertManager::kLoggedOnComputers +
                            "\"\n1,\"PC07\"\n2,\"Room 5\"\n3,\"SALES\"\n4,\"WORKGROUP\"\n5,\"ACCT\"\n");
}

TEST_F(BroadcastListTest, TheWorkerRefreshesTheLiveManager) {
  // No live manager is set yet, so there is nothing to refresh and the answer is 0.
  EXPECT_EQ(RefreshLiveBroadcastList(), 0);
  auto live = std::make_shared<CHx5mAlertManager>(1);
  SetLiveAlertManager(live);
  root_.WriteHomeFile(files::kBroadcastSettings, "A\n");
  EXPECT_EQ(RefreshLiveBroadcastList(), 2);
  // The slot is process-wide and this fixture does not empty it. The test's own pointer keeps the
  // manager alive for the check below.
  SetLiveAlertManager(nullptr);
  EXPECT_EQ(live->GetBroadcastDestination(1), "A");
}

TEST_F(BroadcastListTest, AShorterListLeavesNoOldLines) {
  root_.WriteHomeFile(files::kBroadcastSettings, "A\nB\nC\n");
  EXPECT_EQ(RefreshBroadcastList(manager_), 4);
  // The second list is shorter than the first, so writing over the old file without cutting it
  // would leave the lines of 2 and 3 behind.
  root_.WriteHomeFile(files::kBroadcastSettings, "B\n");
  EXPECT_EQ(RefreshBroadcastList(manager_), 2);
  EXPECT_EQ(ListFile(), std::string("0,\"") + CHx5mAlertManager::kLoggedOnComputers + "\"\n1,\"B\"\n");
}

TEST_F(BroadcastListTest, AFailedRefreshKeepsTheOldListAndFile) {
  root_.WriteHomeFile(files::kBroadcastSettings, "A\n");
  // ASSERT, as the comparisons below mean nothing unless a good list and file exist first.
  ASSERT_EQ(RefreshBroadcastList(manager_), 2);
  const std::string before = ListFile();
  const Names list = manager_.GetBroadcastDestinations();

  // The settings file cannot be read: a folder stands in its place.
  std::filesystem::remove(root_.home() + files::kBroadcastSettings);
  root_.WriteHomeFile(std::string(files::kBroadcastSettings) + "/x", "B\n");
  EXPECT_EQ(RefreshBroadcastList(manager_), 0);
  EXPECT_EQ(manager_.GetBroadcastDestinations(), list);
  EXPECT_EQ(ListFile(), before);
  EXPECT_NE(root_.DiagLogText().find("HX5Bcast.CFG"), std::string::npos);

  // The list file cannot be written: a folder stands in its place.
  std::filesystem::remove_all(root_.home() + files::kBroadcastSettings);
  // The settings can be read again and hold a new name, so only the write of the list can fail.
  // The manager must still name A, not C.
  root_.WriteHomeFile(files::kBroadcastSettings, "C\n");
  std::filesystem::remove(root_.home() + files::kBroadcastList);
  root_.WriteHomeFile(std::string(files::kBroadcastList) + "/x", "keep");
  EXPECT_EQ(RefreshBroadcastList(manager_), 0);
  EXPECT_EQ(manager_.GetBroadcastDestinations(), list);
  EXPECT_EQ(hx5test::ReadFileText(root_.home() + files::kBroadcastList + "/x"), "keep");
}

}  // namespace
