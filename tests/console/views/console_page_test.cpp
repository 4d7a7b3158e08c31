// What every page shares: Enter clicks the focused button and nothing
// else, Ctrl+1/2/3 move the focus through the frame, Esc closes nothing,
// the Help button opens the page's context, a new page hands the focus to
// the tab control, and the exit question decides the exit.
#include "console/views/console_page.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace hx5console;

// A key as the keyboard sends it to the focused widget.
void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

class FakeServices : public IPageServices {
 public:
  bool AskOkCancel(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void ShowHelp(unsigned context) override { helps.push_back(context); }
  void FocusPane(char which) override { panes += which; }
  bool answer = true;
  std::vector<std::string> questions;
  std::vector<unsigned> helps;
  std::string panes;
};

class ButtonPage : public CConsolePage {
 public:
  explicit ButtonPage(int id = 3005) : CConsolePage(id) {}
  unsigned HelpContext() const override { return 0x20106; }
  int clicks = 0;
  QPushButton* button = nullptr;
  QLineEdit* edit = nullptr;

 protected:
  QWidget* MakeWindow(QWidget* parent) override {
    auto* window = new QWidget(parent);
    auto* layout = new QVBoxLayout(window);
    button = new QPushButton("go", window);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    edit = new QLineEdit(window);
    auto* help = new QPushButton("help", window);
    help->setObjectName("7000");
    layout->addWidget(button);
    layout->addWidget(edit);
    layout->addWidget(help);
    return window;
  }
};

class ConsolePageTest : public testing::Test {
 protected:
  ConsolePageTest() {
    page_.AttachServices(&services_);
    EXPECT_TRUE(page_.CreatePageWindow(&host_));
    host_.show();
    QCoreApplication::processEvents();
  }
  ~ConsolePageTest() override { page_.DestroyPageWindow(); }

  QWidget host_;
  FakeServices services_;
  ButtonPage page_;
};

TEST_F(ConsolePageTest, EnterClicksTheFocusedButtonOnlyAndNothingClosesThePage) {
  KeyClick(page_.button, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(page_.clicks, 1);
  KeyClick(page_.edit, Qt::Key_Return);
  KeyClick(page_.edit, Qt::Key_Escape);
  KeyClick(page_.Window(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(page_.clicks, 1);
  EXPECT_TRUE(page_.Window()->isVisible());
}

TEST_F(ConsolePageTest, CtrlAndADigitMoveTheFocusThroughTheFrame) {
  QCoreApplication::processEvents();
  services_.panes.clear();  // the new page's own hand-over to the tab control
  KeyClick(page_.edit, Qt::Key_1, Qt::ControlModifier);
  KeyClick(page_.button, Qt::Key_2, Qt::ControlModifier);
  KeyClick(page_.edit, Qt::Key_3, Qt::ControlModifier);
  KeyClick(page_.edit, Qt::Key_2);
  EXPECT_EQ(services_.panes, "123");
}

TEST_F(ConsolePageTest, HelpOpensThePagesContextAndANewPageFocusesTheTabs) {
  QCoreApplication::processEvents();
  EXPECT_EQ(services_.panes.substr(0, 1), "2");
  page_.Window()->findChild<QPushButton*>("7000")->click();
  EXPECT_EQ(services_.helps, std::vector<unsigned>{0x20106});
  EXPECT_TRUE(page_.OnFocusHelp());

  // The selection page leaves the focus where it is.
  FakeServices quiet;
  ButtonPage selection(3000);
  selection.AttachServices(&quiet);
  ASSERT_TRUE(selection.CreatePageWindow(&host_));
  QCoreApplication::processEvents();
  EXPECT_TRUE(quiet.panes.empty());
  selection.DestroyPageWindow();
}

TEST_F(ConsolePageTest, TheExitQuestionDecides) {
  services_.answer = false;
  EXPECT_TRUE(page_.QueryExit());
  services_.answer = true;
  EXPECT_FALSE(page_.QueryExit());
  ASSERT_EQ(services_.questions.size(), 2u);
  EXPECT_EQ(services_.questions[0], "UPSTrellanを終了しますか？");
}

}  // namespace
