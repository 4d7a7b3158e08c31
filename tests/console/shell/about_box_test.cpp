// The console's about box: the UPS monitor PC and the UPS of the first
// valid group, empty before management data arrived, each text read within
// its field of the group record; and the window showing them offscreen.
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/data/mng_data.h"
#include "console/shell/about_box.h"
#include "console/shell/qt_about_box.h"
#include "support/qt/qt_test_app.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte offsets into the group record. The computer name's 50 bytes run from 48 right up to the
// address at 98, so a read that overran the first field would pick up the second.
constexpr std::size_t kValid = 2, kComputerName = 48, kAddress = 98, kUpsName = 184, kFirmware = 250, kOsName = 338;

// Writes no terminating NUL and checks no bounds: the record must already be long enough, and
// whatever byte follows the text decides where a reader stops.
void PutText(Bytes& record, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes GroupRecord(std::uint8_t valid) {
  // The zero fill supplies the NUL that ends each text put in below.
  Bytes record(1340, 0);
  record[kValid] = valid;
  PutText(record, kComputerName, "ｻｰﾊﾞ-01");
  PutText(record, kAddress, "192.168.10.5");
  PutText(record, kOsName, "Debian 12");
  PutText(record, kUpsName, "無停電電源-A");
  PutText(record, kFirmware, "FW 03.10");
  return record;
}

std::vector<std::string> Texts(const CConsoleAboutDlg& box) {
  std::vector<std::string> texts;
  // Relies on the five ids being consecutive, 1046 to 1050 in the window test. Their order is
  // computer name, address, OS, UPS name, firmware, which is not the record's order: the OS name
  // has the highest offset.
  for (int id = CConsoleAboutDlg::kComputerNameId; id <= CConsoleAboutDlg::kFirmwareId; ++id) {
    texts.push_back(box.ControlText(id));
  }
  return texts;
}

TEST(AboutBox, ShowsTheFirstValidGroupsPcAndUps) {
  CMngData live;
  live.SetGroupRecord(GroupRecord(1), 0);
  const CConsoleAboutDlg box(live);
  EXPECT_EQ(Texts(box), (std::vector<std::string>{"ｻｰﾊﾞ-01", "192.168.10.5", "Debian 12", "無停電電源-A", "FW 03.10"}));
  EXPECT_EQ(box.ComputerName(), "ｻｰﾊﾞ-01");
  EXPECT_EQ(box.FirmwareVersion(), "FW 03.10");
  EXPECT_STREQ(box.Caption(), "UPSTrellan のﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_STREQ(box.ReleaseNumber(), "2.86");
  EXPECT_EQ(box.ControlText(CConsoleAboutDlg::kIconId), "");
}

TEST(AboutBox, GroupFieldsStayEmptyWithoutAValidGroup) {
  const CMngData fresh;
  CMngData invalid;
  // This record holds all five texts and only its valid byte is 0, so empty results prove that the
  // byte is checked, not merely that there was nothing to show.
  invalid.SetGroupRecord(GroupRecord(0), 0);
  // The cast gives both pointers one type, without which the braced list would not compile.
  for (const CMngData* live : {&fresh, static_cast<const CMngData*>(&invalid)}) {
    const CConsoleAboutDlg box(*live);
    EXPECT_EQ(Texts(box), std::vector<std::string>(5));
    EXPECT_STREQ(box.Caption(), "UPSTrellan のﾊﾞｰｼﾞｮﾝ情報");
  }
}

TEST(AboutBox, TextsThatFillTheirFieldsEndAtTheFieldsEnd) {
  // Every byte of the record is text: no field has a NUL to stop at.
  Bytes record(1340, 'z');
  // Each field gets its own letter and the rest stays 'z', so a read that runs too far shows a
  // foreign letter: a 51st byte of the computer name would be an 'a'.
  const struct {
    std::size_t at, size;
    char fill;
  } fields[] = {{kComputerName, 50, 'c'}, {kAddress, 34, 'a'}, {kOsName, 25, 'o'}, {kUpsName, 24, 'u'},
                {kFirmware, 21, 'f'}};
  for (const auto& f : fields) PutText(record, f.at, std::string(f.size, f.fill));
  CMngData live;
  live.SetGroupRecord(record, 0);
  const CConsoleAboutDlg box(live);
  // The computer name's last byte is cleared when the record is stored.
  EXPECT_EQ(Texts(box), (std::vector<std::string>{std::string(49, 'c'), std::string(34, 'a'), std::string(25, 'o'),
                                                  std::string(24, 'u'), std::string(21, 'f')}));
}

// The close handler returns 1 and leaves the object alive but no longer open, so its state can
// still be asked.
TEST(AboutBox, ClosesOnTheFramesCloseDialogCall) {
  const CMngData live;
  CConsoleAboutDlg box(live);
  EXPECT_TRUE(box.IsOpen());
  EXPECT_EQ(box.OnCloseDialog(), 1);
  EXPECT_FALSE(box.IsOpen());
}

// Gives each window test a shown parent frame and data with one valid group, stored before any box
// is built.
class AboutBoxWindow : public testing::Test {
 protected:
  AboutBoxWindow() {
    live_.SetGroupRecord(GroupRecord(1), 0);
    frame_.show();
  }

  QWidget frame_;
  CMngData live_;
};

TEST_F(AboutBoxWindow, ShowsItsControlsInUnicodeOnItsBackgroundAndClosesAsCancelled) {
  ShowAboutBox(&frame_, live_);  // returns at once: no loop of its own
  // The guarded pointer turns null when the widget is destroyed; a plain pointer would dangle by
  // the last check. The box is found by its object name, as are its controls below.
  QPointer<AboutBoxWidget> box = frame_.findChild<AboutBoxWidget*>(QStringLiteral("100"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->windowTitle(), QStringLiteral(u"UPSTrellan のﾊﾞｰｼﾞｮﾝ情報"));
  EXPECT_EQ(box->palette().color(QPalette::Window), QColor(214, 211, 206));
  EXPECT_TRUE(box->autoFillBackground());
  EXPECT_EQ(box->font().family(), QStringLiteral("IPAGothic"));

  const struct {
    const char* id;
    QString text;
  } controls[] = {{"1046", QStringLiteral(u"ｻｰﾊﾞ-01")},
                  {"1047", QStringLiteral(u"192.168.10.5")},
                  {"1048", QStringLiteral(u"Debian 12")},
                  {"1049", QStringLiteral(u"無停電電源-A")},
                  {"1050", QStringLiteral(u"FW 03.10")}};
  for (const auto& c : controls) {
    const auto* label = box->findChild<QLabel*>(QString::fromLatin1(c.id));
    ASSERT_NE(label, nullptr) << c.id;
    EXPECT_EQ(label->text(), c.text) << c.id;
  }
  const auto* icon = box->findChild<QLabel*>(QStringLiteral("1062"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
  EXPECT_FALSE(icon->pixmap().toImage().allGray());  // drawn, in colour
  ASSERT_NE(box->findChild<QPushButton*>(QStringLiteral("1")), nullptr);

  // Starts at -1, which is neither Rejected (0) nor Accepted (1), so a signal that never came
  // cannot pass for a cancel.
  int result = -1;
  QObject::connect(box, &QDialog::finished, [&result](int r) { result = r; });
  box->CloseDialog();
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_FALSE(box->Dialog().IsOpen());
  // No event loop runs in the test, so the pending deferred deletion has to be delivered by hand
  // before the pointer can be seen to clear.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());  // the box deletes itself once closed
}

TEST_F(AboutBoxWindow, OkClosesTheBox) {
  // Built on the stack rather than through ShowAboutBox, so the result can still be read after the
  // click. It goes out of scope before frame_, its parent, which therefore has no child left to
  // delete.
  AboutBoxWidget box(live_, &frame_);
  box.open();
  box.findChild<QPushButton*>(QStringLiteral("1"))->click();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

}  // namespace
