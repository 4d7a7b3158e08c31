// Help: which page each command opens, the failure box, and the pages the
// build puts beside the programs.
#include "console/dialogs/help.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

using hx5console::HelpServices;
using hx5console::ShowHelp;

// Runs ShowHelp with its message box and program launcher replaced by recorders, so no real viewer
// starts. The constructor installs the recorders and writes three pages into a temporary home
// folder; a test sets run_ to choose what the launcher reports, calls ShowHelp, then reads
// launched_, waits_ and boxes_. The destructor puts the former services back, which must happen
// before the fixture goes because the recorders hold its address. The last test reads the built
// help pages instead and needs no fixture.
class HelpTest : public testing::Test {
 protected:
  HelpTest() {
    saved_ = hx5console::SetHelpServices(HelpServices{
        [this](const std::string& text, const std::string& caption) { boxes_.push_back(caption + "|" + text); },
        [this](const std::vector<std::string>& argv, int waitMs) {
          launched_.push_back(argv);
          waits_.push_back(waitMs);
          return run_;
        }});
    temp_.WriteHomeFile("help/index.html", "<html></html>");
    temp_.WriteHomeFile("help/20400.html", "<html></html>");
    temp_.WriteHomeFile("help/2010c.html", "<html></html>");
  }
  ~HelpTest() override { hx5console::SetHelpServices(saved_); }

  hx5test::TempRoot temp_;
  HelpServices saved_;
  hx5::ProgramRun run_{true, 0, 4242, true, 0};
  std::vector<std::vector<std::string>> launched_;
  std::vector<int> waits_;
  std::vector<std::string> boxes_;
};

TEST_F(HelpTest, OpensThePageOfTheContextOrTheContents) {
  struct Case {
    unsigned long context;
    unsigned command;
    const char* page;
  };
  // The page name is the context as five lower-case hex digits, so 0x2010C opens 2010c.html. The
  // finder command opens the contents whatever context comes with it, even one that has a page.
  const Case cases[] = {
      {0x20400, hx5console::kHelpContext, "help/20400.html"},
      {0x2010C, hx5console::kHelpContext, "help/2010c.html"},
      {hx5console::kHelpFinderData, hx5console::kHelpFinder, "help/index.html"},
      {0x20400, hx5console::kHelpFinder, "help/index.html"},
  };
  for (const Case& c : cases) {
    launched_.clear();
    EXPECT_TRUE(ShowHelp(c.context, c.command)) << c.page;
    const std::vector<std::vector<std::string>> expected = {{"xdg-open", temp_.home() + c.page}};
    EXPECT_EQ(launched_, expected) << c.page;
  }
  // waits_ is not cleared in the loop, so this is the wait of the first case, in milliseconds.
  EXPECT_EQ(waits_.front(), 3000);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(HelpTest, TellsTheOperatorWhenHelpCannotBeShown) {
  struct Case {
    const char* what;
    unsigned long context;
    hx5::ProgramRun run;
    bool launched;
    bool opened;
  };
  // A missing page is found before anything is launched. An opener still running when the wait
  // ends counts as success, since a viewer may stay open; one that could not start or ended with
  // code 4 brings up the box.
  const Case cases[] = {
      {"page missing", 0x20999, {true, 0, 1, true, 0}, false, false},
      {"opener missing", 0x20400, {false, ENOENT, -1, false, 0}, true, false},
      {"opener failed", 0x20400, {true, 0, 1, true, 4}, true, false},
      {"opener still running", 0x20400, {true, 0, 1, false, 0}, true, true},
      {"opener done", 0x20400, {true, 0, 1, true, 0}, true, true},
  };
  for (const Case& c : cases) {
    launched_.clear();
    boxes_.clear();
    run_ = c.run;
    EXPECT_EQ(ShowHelp(c.context, hx5console::kHelpContext), c.opened) << c.what;
    EXPECT_EQ(launched_.size(), c.launched ? 1u : 0u) << c.what;
    const std::vector<std::string> box = {"UPSTrellan|ﾍﾙﾌﾟを起動できませんでした。"};
    // Success must show no box at all, and failure exactly one.
    EXPECT_EQ(boxes_, c.opened ? std::vector<std::string>{} : box) << c.what;
  }
}

TEST(HelpPagesTest, TheBuildHasAPageForEveryHelpContextTheConsoleUses) {
  // A help context newly used by the console has to be added here, or its page goes unchecked.
  const unsigned long contexts[] = {0x20101, 0x20103, 0x20104, 0x20105, 0x20106, 0x20108, 0x20109, 0x2010A,
                                    0x2010B, 0x2010C, 0x2010D, 0x20200, 0x20201, 0x20202, 0x20203, 0x20204,
                                    0x20205, 0x20206, 0x20207, 0x20400, 0x20401, 0x20402};
  const std::string dir = hx5test::BinDir() + "/";
  for (unsigned long context : contexts) {
    char name[32];
    std::snprintf(name, sizeof name, "help/%05lx.html", context);
    const std::string page = hx5test::ReadFileText(dir + name);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << dir + name;
    EXPECT_NE(page.find("index.html"), std::string::npos) << dir + name;
  }
  const std::string index = hx5test::ReadFileText(dir + "help/index.html");
  for (unsigned long context : contexts) {
    char link[32];
    // The quotes are part of the search, so the name must stand as a whole quoted value and not as
    // the tail of a longer path.
    std::snprintf(link, sizeof link, "\"%05lx.html\"", context);
    EXPECT_NE(index.find(link), std::string::npos) << link;
  }
}

}  // namespace
