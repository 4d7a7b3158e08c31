/*
 * Drives the loop that closes all programs against a simulated desktop and a simulated clock, so
 * that minutes of waiting take no real time. The test advances the uptime in steps of 500 ms and
 * calls the loop once per step; the loop looks at the windows and sends messages, and the desktop
 * notes each one and lets the window react. A table of cases gives the windows, the protection
 * rules, the events that must or must not appear, and the tick at which the loop must report that
 * it is done.
 */
#include "common/ipc/app_close_loop.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

using Id = hx5::DesktopWindows::Id;

// A desktop whose programs react as scripted and which notes, with the
// uptime, everything the close does to them.
class ScriptedDesktop : public hx5::DesktopWindows {
 public:
  enum class Reaction {
    kClosesOnClose,  // ends on WM_CLOSE
    kAsksOnClose,    // WM_CLOSE opens a question dialog; answering it ends the program
    kIgnoresAll,     // neither WM_CLOSE nor WM_QUIT ends it
    kAnswersCommand, // a dialog: WM_COMMAND of its button ends it and its owner
  };
  struct Program {
    std::string className;
    std::string title;
    Reaction reaction = Reaction::kClosesOnClose;
    bool visible = true;
  };

  explicit ScriptedDesktop(const std::vector<Program>& programs) {
    // Each program gets a thread of its own, so windows found through a shared thread belong to
    // the same program.
    for (const Program& p : programs) Add(p, NextThread());
  }

  std::uint32_t uptime = 0;
  std::vector<std::string> events;

  // Ids rise with creation and the map is sorted by id, so the first program is the bottom window
  // and a dialog opened later lies above the others.
  std::vector<Id> TopLevelBottomUp() override {
    std::vector<Id> all;
    for (const auto& [id, w] : windows_) {
      if (w.exists && !w.isButton) all.push_back(id);
    }
    return all;
  }
  // Ended windows stay in the map with their flag cleared, so their titles can still be noted. The
  // count comes first because the index operator would create an entry for an unknown id.
  bool Exists(Id id) override { return windows_.count(id) && windows_[id].exists; }
  bool IsVisible(Id id) override { return Exists(id) && windows_[id].program.visible; }
  std::optional<std::string> ClassName(Id id) override {
    if (!Exists(id)) return std::nullopt;
    return windows_[id].program.className;
  }
  std::optional<std::string> Title(Id id) override {
    if (!Exists(id)) return std::nullopt;
    return windows_[id].program.title;
  }
  // This is how a question dialog is found from its program: it is visible and shares the thread.
  // The window itself and buttons are left out.
  std::vector<Id> ThreadWindows(Id id) override {
    std::vector<Id> same;
    for (const auto& [other, w] : windows_) {
      if (other != id && w.exists && !w.isButton && w.program.visible &&
          w.thread == windows_[id].thread) {
        same.push_back(other);
      }
    }
    return same;
  }
  std::optional<Button> FirstButtonChild(Id dialog) override {
    for (const auto& [id, w] : windows_) {
      // The 6 identifies the button; React ends a dialog only when WM_COMMAND brings the same
      // number back.
      if (w.isButton && w.exists && w.parent == dialog) return Button{id, 6, dialog};
    }
    return std::nullopt;
  }

  // The reaction happens at once, even for a posted message, so a window that closes is already
  // gone when the loop looks again.
  void Post(Id id, std::uint32_t message, std::uint64_t wParam, std::int64_t) override {
    Note("post " + MessageName(message), id);
    React(id, message, wParam);
  }
  void Send(Id id, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) override {
    std::string what = "send " + MessageName(message);
    if (message == hx5::WM_KEYDOWN || message == hx5::WM_CHAR || message == hx5::WM_KEYUP) {
      // Enter is key 13 with scan code 0x1C and a repeat count of 1; the key-up message also has
      // the two top bits set. The key-up value is compared as a positive 64-bit number, so a
      // sign-extended one is noted as "(other key)".
      what += wParam == 13 && lParam == (message == hx5::WM_KEYUP ? 0xC01C0001 : 0x1C0001)
                  ? "(Enter)"
                  : "(other key)";
    }
    Note(what, id);
    React(id, message, wParam);
  }
  void ShowNormal(Id id) override { Note("show", id); }
  void BringToTop(Id id) override { Note("top", id); }
  void SetForeground(Id id) override { Note("foreground", id); }
  void Enable(Id id) override { Note("enable", id); }
  void SetFocus(Id id) override { Note("focus", id); }

 private:
  struct Window {
    Program program;
    int thread = 0;
    bool exists = true;
    bool isButton = false;
    Id parent = 0;  // a button's dialog
    Id owner = 0;   // a dialog's program window
  };

  int NextThread() { return ++lastThread_; }
  Id Add(const Program& program, int thread) {
    // The first id is 1, which leaves 0 free to mean no parent or owner.
    const Id id = ++lastId_;
    windows_[id] = Window{program, thread};
    return id;
  }
  static std::string MessageName(std::uint32_t message) {
    switch (message) {
      case hx5::WM_CLOSE: return "WM_CLOSE";
      case hx5::WM_QUIT: return "WM_QUIT";
      case hx5::WM_COMMAND: return "WM_COMMAND";
      case hx5::WM_KEYDOWN: return "WM_KEYDOWN";
      case hx5::WM_CHAR: return "WM_CHAR";
      case hx5::WM_KEYUP: return "WM_KEYUP";
      default: return std::to_string(message);
    }
  }
  void Note(const std::string& what, Id id) {
    const std::string name = windows_.count(id) ? windows_[id].program.title : "?";
    // The uptime stands first, as in "80500 post WM_CLOSE Editor", because the test reads it back
    // from the start of the text.
    events.push_back(std::to_string(uptime) + " " + what + " " + name);
  }
  void React(Id id, std::uint32_t message, std::uint64_t wParam) {
    // The message has been noted by now, so one sent to an ended window appears in the events but
    // changes nothing.
    if (!Exists(id)) return;
    // The reference stays valid when a dialog and its button are added below, since a map does not
    // move its elements on insertion.
    Window& w = windows_[id];
    switch (w.program.reaction) {
      case Reaction::kClosesOnClose:
        if (message == hx5::WM_CLOSE || message == hx5::WM_QUIT) w.exists = false;
        break;
      case Reaction::kAsksOnClose:
        if (message == hx5::WM_CLOSE) {
          // The dialog is put on the program's thread, or ThreadWindows would not connect the two.
          const Id dialog = Add({"#32770", "Save changes?", Reaction::kAnswersCommand}, w.thread);
          windows_[dialog].owner = id;
          const Id button = Add({"Button", "Yes", Reaction::kIgnoresAll}, w.thread);
          windows_[button].isButton = true;
          windows_[button].parent = dialog;
        } else if (message == hx5::WM_QUIT) {
          w.exists = false;
        }
        break;
      case Reaction::kAnswersCommand:
        if (message == hx5::WM_COMMAND && wParam == 6) {
          w.exists = false;
          // Answering the question ends the program as well, as if it had saved and quit.
          windows_[w.owner].exists = false;
        }
        break;
      case Reaction::kIgnoresAll:
        break;
    }
  }

  std::map<Id, Window> windows_;
  Id lastId_ = 0;
  int lastThread_ = 0;
};

struct Case {
  const char* what;
  std::vector<std::string> rules;
  std::vector<ScriptedDesktop::Program> programs;  // bottom of the Z order first
  std::uint32_t startUptime;
  std::vector<std::string> expected;   // in this order, others may come between
  std::vector<std::string> forbidden;  // parts of events that must not happen
  std::uint32_t doneAt;                // uptime of the tick that ends the close
};

// Lets the test framework show a failing case by its description and not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

using R = ScriptedDesktop::Reaction;

// The tick at 80000 leaves no event in these cases, and the first window is handled at 80500. A
// window that stays gets 51 steps of 500 ms, the last at 80500 + 50 * 500 = 105500. For "Stuck"
// WM_QUIT is therefore expected at 105000 but forbidden at 105500, and "Editor" has its turn at
// 106500. With no window to close, the loop is done at 80000 already. The class "woa" is written
// in small letters to show that case does not matter.
const Case kCases[] = {
    {"nothing before 80 s of uptime",
     {},
     {{"Edit", "Editor"}},
     78000,
     {"80500 show Editor", "80500 post WM_CLOSE Editor"},
     {},
     81000},
    {"T-Setup keeps every window whose title holds Setup",
     {"T-Setup"},
     {{"Wizard", "Product Setup 2"}, {"Edit", "Editor"}},
     80000,
     {"80500 post WM_CLOSE Editor"},
     {"Setup 2"},
     81000},
    {"a rule whose second character is neither + nor - protects nothing",
     {"T*Editor", "TxEditor"},
     {{"Edit", "Editor"}},
     80000,
     {"80500 post WM_CLOSE Editor"},
     {},
     81000},
    {"a question dialog gets Enter and its first button 4 s after WM_CLOSE",
     {},
     {{"Edit", "Editor", R::kAsksOnClose}},
     80000,
     {"80500 post WM_CLOSE Editor", "84500 enable Editor", "84500 focus Save changes?",
      "84500 send WM_KEYDOWN(Enter) Save changes?", "84500 send WM_CHAR(Enter) Save changes?",
      "84500 send WM_KEYUP(Enter) Save changes?", "84500 focus Yes",
      "84500 send WM_COMMAND Save changes?"},
     {"WM_QUIT", "(other key)"},
     85000},
    {"a WinPopup window is never sent WM_QUIT and is given up after 51 steps",
     {},
     {{"WinPopup", "Message from admin", R::kIgnoresAll}},
     80000,
     {"80500 post WM_CLOSE Message from admin"},
     {"WM_QUIT"},
     80000 + 500 + 50 * 500 + 500},
    {"untitled and hidden windows are never closed",
     {},
     {{"Edit", ""}, {"Edit", "Hidden", R::kClosesOnClose, false}},
     80000,
     {},
     {"Edit", "Hidden"},
     80000},
    {"a window that ignores WM_QUIT is given up after 51 steps and the next one is closed",
     {},
     {{"Hung", "Stuck", R::kIgnoresAll}, {"MSIME98TOOLBAR", "IME"}, {"Edit", "Editor"}},
     80000,
     {"80500 post WM_CLOSE Stuck", "90500 post WM_QUIT Stuck", "93500 post WM_QUIT Stuck",
      "94000 post WM_QUIT Stuck", "105000 post WM_QUIT Stuck", "106500 post WM_CLOSE Editor"},
     {"85000 post WM_QUIT", "105500 post WM_QUIT", "IME"},
     107000},
    {"class WOA gets WM_QUIT at once",
     {},
     {{"woa", "Old program"}},
     80000,
     {"80500 post WM_QUIT Old program"},
     {"WM_CLOSE"},
     81000},
};

class AppCloseLoopTest : public testing::TestWithParam<Case> {};

TEST_P(AppCloseLoopTest, ClosesAsScripted) {
  const Case& c = GetParam();
  ScriptedDesktop desktop(c.programs);
  // The loop reads the uptime through the lambda, so changing the desktop's field is all it takes
  // to move the clock.
  CHx5mAppCloseLoop loop(desktop, [&] { return desktop.uptime; });
  CHx5mWindowRuleList rules;
  rules.SetRules(c.rules);

  std::uint32_t doneAt = 0;
  // The limit ends a close that never finishes; doneAt then stays 0, which no case expects.
  for (desktop.uptime = c.startUptime; desktop.uptime < 200000; desktop.uptime += 500) {
    if (loop.OnTick(true, rules)) {
      doneAt = desktop.uptime;
      break;
    }
  }
  EXPECT_EQ(doneAt, c.doneAt);

  std::string all;
  for (const std::string& e : desktop.events) {
    all += e + "\n";
    // Reads only the leading number of the event and stops at the blank behind it.
    EXPECT_GE(std::stoul(e), CHx5mAppCloseLoop::kUptimeMs) << "before 80 s of uptime: " << e;
  }
  auto next = desktop.events.begin();
  for (const std::string& expected : c.expected) {
    // Each search goes on from the last match, which checks the order and allows other events in
    // between. After a miss the position is the end, so the entries that follow are reported as
    // missing too.
    next = std::find(next, desktop.events.end(), expected);
    EXPECT_NE(next, desktop.events.end()) << "missing or out of order: " << expected << "\n" << all;
  }
  for (const std::string& forbidden : c.forbidden) {
    // A forbidden entry is a part of an event: "WM_QUIT" rules the message out for all windows and
    // times, while "85000 post WM_QUIT" does so for one tick only.
    for (const std::string& e : desktop.events) {
      EXPECT_EQ(e.find(forbidden), std::string::npos) << "happened: " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppCloseLoopTest, testing::ValuesIn(kCases));

TEST(AppCloseLoopUptimeTest, TheCloseWaitsForUptimeOnlyWhenAsked) {
  ScriptedDesktop desktop(std::vector<ScriptedDesktop::Program>{{"Edit", "Editor"}});
  CHx5mAppCloseLoop loop(desktop, [&] { return desktop.uptime; });
  CHx5mWindowRuleList rules;
  desktop.uptime = 90000;
  // The uptime is well past the limit here, so only the missing request can hold the close back.
  // The tick must still register that the uptime was reached.
  EXPECT_FALSE(loop.OnTick(false, rules)) << "closed without being asked";
  EXPECT_TRUE(loop.IsUptimeReached());
  EXPECT_TRUE(desktop.events.empty());

  // The system's desktop has no windows: done at the first tick.
  CHx5mAppCloseLoop empty(hx5::SystemDesktopWindows(), [] { return 80000u; });
  EXPECT_TRUE(empty.OnTick(true, rules));
}

}  // namespace
