// The INI wrapper on a temporary file, and the free-resource check with a
// stand-in library that records what it is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/dialogs/ini_file.h"
#include "console/dialogs/resource_check.h"
#include "support/temp_root.h"

namespace {

using hx5console::CheckResources;
using hx5console::IResourceLibrary;

// Exercises two small pieces of the console. The INI wrapper is run against a real file in a
// temporary directory: values are written, read back through both forms of GetString, and the raw
// file text is compared. CheckResources is run against a recording library, so a row can pin both
// the answer the caller gets and the exact question the library was asked. The page table behind
// that check is then tested through its lookup function.
TEST(IniFileTest, ReadsAndWritesTheSectionItWasGiven) {
  hx5test::TempRoot temp;
  const std::string path = temp.base() + "HX5Console.ini";
  CIniFile ini(path.c_str());
  EXPECT_EQ(ini.Section(), "");
  ini.SetSection("CHK_RSRC_DIALOG");

  // A missing file gives the defaults.
  EXPECT_EQ(ini.GetInt("SHOW_DIALOG", 1), 1);
  EXPECT_EQ(ini.GetString("STAMP", "DEFAULT"), "DEFAULT");

  EXPECT_TRUE(ini.WriteString("SHOW_DIALOG", "0"));
  EXPECT_TRUE(ini.WriteString("STAMP", "2026/12/18 12:00:00"));
  // The key was written in upper case and is read in lower case, so key matching ignores case. The
  // default 1 differs from the stored 0, so falling back to the default would show.
  EXPECT_EQ(ini.GetInt("show_dialog", 1), 0);
  char buffer[8];
  // Eight bytes leave room for seven characters and the terminator, so the stamp is cut to
  // "2026/12" and the returned count is 7, the characters copied without the terminator.
  EXPECT_EQ(ini.GetString("STAMP", buffer, sizeof buffer, "DEFAULT"), 7u);
  EXPECT_STREQ(buffer, "2026/12");
  EXPECT_EQ(hx5test::ReadFileText(path), "[CHK_RSRC_DIALOG]\nSHOW_DIALOG=0\nSTAMP=2026/12/18 12:00:00\n");

  // Null arguments leave the old values.
  ini.SetSection(nullptr);
  ini.SetFileName(nullptr);
  EXPECT_EQ(ini.Section(), "CHK_RSRC_DIALOG");
  EXPECT_EQ(ini.FileName(), path);

  ini.SetSection("Moniter");
  EXPECT_EQ(ini.GetString("IP", "127.0.0.1"), "127.0.0.1");
  const std::string other = temp.base() + "other.ini";
  // From here the same object works on another file: the address written next is read back from
  // other.ini, while the first file still gives the default.
  ini.SetFileName(other.c_str());
  EXPECT_TRUE(ini.WriteString("IP", "198.51.100.7"));
  EXPECT_EQ(ini.GetString("IP", ""), "198.51.100.7");
  EXPECT_EQ(CIniFile(path.c_str()).GetString("IP", "none"), "none");
}

class RecordingLibrary : public IResourceLibrary {
 public:
  struct Call {
    int mode;
    long fromKb;
    long toKb;
    bool noPages;
    // Lets the tests compare a whole vector of calls, so an extra, absent or reordered call fails
    // as well as a wrong value.
    bool operator==(const Call&) const = default;
  };
  int ResourceCheck(int mode, long fromKb, long toKb, bool noPages) override {
    calls.push_back({mode, fromKb, toKb, noPages});
    return answer;
  }
  std::vector<Call> calls;
  int answer = 1;
};

TEST(ResourceCheckTest, AsksTheLibraryWithThePagesNeeds) {
  struct Case {
    int mode, currentPage, newPage, answer;
    bool expected;
    bool asked;
    // Compared only when asked is true, so rows that expect no call leave it as {}.
    RecordingLibrary::Call call;
  };
  // The first need belongs to the page being left and the second to the page being entered: 3019
  // to 3018 asks for 9216 and 4096. The mode is handed on unchanged. A page number of 0 on either
  // side wins over an unknown page on the other, as the last row shows.
  const Case cases[] = {
      {1, 3013, 3012, 1, true, true, {1, 0, 3072, false}},
      {0, 3013, 3012, 1, true, true, {0, 0, 3072, false}},
      {1, 3019, 3018, 0, false, true, {1, 9216, 4096, false}},
      {1, 3045, 3041, 1, true, true, {1, 2048, 0, false}},
      // Both needs 0: the library still decides.
      {1, 3000, 3001, 0, false, true, {1, 0, 0, false}},
      // A page it does not know: go on, unasked.
      {1, 3013, 4242, 0, true, false, {}},
      {1, 4242, 3012, 0, true, false, {}},
      // No page on one side: the check without pages.
      {1, 0, 0, 1, true, true, {1, 0, 0, true}},
      {1, 0, 0, 0, false, true, {1, 0, 0, true}},
      {0, 0, 3012, 1, true, true, {0, 0, 0, true}},
      {1, 3012, 0, 0, false, true, {1, 0, 0, true}},
      {1, 0, 4242, 1, true, true, {1, 0, 0, true}},
  };
  for (const Case& c : cases) {
    // A new library for each row, so its call list holds this row's question alone.
    RecordingLibrary library;
    library.answer = c.answer;
    EXPECT_EQ(CheckResources(c.mode, c.currentPage, c.newPage, library), c.expected)
        << c.currentPage << " -> " << c.newPage;
    if (c.asked) {
      EXPECT_EQ(library.calls, std::vector<RecordingLibrary::Call>{c.call}) << c.currentPage << " -> " << c.newPage;
    } else {
      EXPECT_TRUE(library.calls.empty()) << c.currentPage << " -> " << c.newPage;
    }
  }
}

TEST(ResourceCheckTest, KnowsEveryPageOnceAndRunsOnTheNtFamily) {
  EXPECT_EQ(hx5console::GetOsFamily(), 2);
  for (const hx5console::PageResourceNeed& need : hx5console::PageResourceNeeds) {
    // Comparing addresses, not contents, also catches a page id listed twice: one lookup can
    // return just one of the two entries.
    EXPECT_EQ(hx5console::FindPageResourceNeed(need.pageId), &need) << need.pageId;
  }
  EXPECT_EQ(std::size(hx5console::PageResourceNeeds), 19u);
  EXPECT_EQ(hx5console::FindPageResourceNeed(0), nullptr);
}

}  // namespace
