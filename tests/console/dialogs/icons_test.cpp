// The picture catalogue: every id it knows gives a drawn 16 x 16 picture,
// ids it does not know give none, pictures that mean different things look
// different, and the tree's bitmaps follow the image list's resource order.
// Contact sheets of all pictures go to the renderings folder for review.
#include <QColor>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/dialogs/icons.h"
#include "support/qt/qt_test_app.h"

namespace {

using console_icons::LogImage;
using console_icons::ProgramIcon;
using console_icons::ToolbarImage;
using console_icons::TreeBitmap;
using console_icons::TreeImage;

const std::vector<int> kToolbarIds = {3100, 3101, 3102, 32782, 32787, 32788, 32783, 32796};

// The image list's bitmaps, image 0 first.
std::vector<int> TreeResourceOrder() {
  std::vector<int> ids;
  for (int id = 1000; id <= 1040; ++id) ids.push_back(id);
  for (const int id : {459, 458, 1041, 457, 456}) ids.push_back(id);
  for (int id = 1042; id <= 1057; ++id) ids.push_back(id);
  for (const int id : {450, 454, 455, 451, 452, 453}) ids.push_back(id);
  for (int id = 460; id <= 465; ++id) ids.push_back(id);
  for (int id = 505; id <= 528; ++id) ids.push_back(id);
  return ids;
}

int CountPixels(const QImage& image, int alpha) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) == alpha ? 1 : 0;
  }
  return count;
}

QImage Argb(const QPixmap& picture) { return picture.toImage().convertToFormat(QImage::Format_ARGB32); }

void ExpectDrawn16(const QPixmap& picture, const std::string& what) {
  ASSERT_FALSE(picture.isNull()) << what;
  EXPECT_EQ(picture.size(), QSize(16, 16)) << what;
  const QImage image = Argb(picture);
  EXPECT_GE(CountPixels(image, 255), 16) << what << " has (almost) nothing drawn";
}

void ExpectPairwiseDifferent(const std::vector<QImage>& images, const std::vector<std::string>& names) {
  for (std::size_t a = 0; a < images.size(); ++a) {
    for (std::size_t b = a + 1; b < images.size(); ++b) {
      EXPECT_NE(images[a], images[b]) << names[a] << " and " << names[b] << " look the same";
    }
  }
}

TEST(IconCatalogue, EveryKnownIdGivesADrawn16By16Picture) {
  for (int index = 0; index < console_icons::kTreeImageCount; ++index) {
    const QPixmap picture = TreeImage(index);
    ExpectDrawn16(picture, "tree image " + std::to_string(index));
    // the tree's background shows around the node
    EXPECT_GE(CountPixels(Argb(picture), 0), 8) << "tree image " << index << " hides the background";
  }
  for (int index = 0; index < console_icons::kLogImageCount; ++index) {
    ExpectDrawn16(LogImage(index), "log image " + std::to_string(index));
  }
  for (const int id : kToolbarIds) ExpectDrawn16(ToolbarImage(id), "toolbar image " + std::to_string(id));
}

TEST(IconCatalogue, UnknownIdsGiveNoPicture) {
  for (const int index : {-1, 98, 1000}) EXPECT_TRUE(TreeImage(index).isNull()) << index;
  for (const int id : {0, 449, 466, 504, 529, 999, 1058, 1100}) EXPECT_TRUE(TreeBitmap(id).isNull()) << id;
  for (const int index : {-1, 8}) EXPECT_TRUE(LogImage(index).isNull()) << index;
  for (const int id : {0, 3099, 3103, 32784, 32789, 32800, 129}) EXPECT_TRUE(ToolbarImage(id).isNull()) << id;
}

TEST(IconCatalogue, TreeBitmapsFollowTheImageListOrder) {
  const std::vector<int> order = TreeResourceOrder();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(console_icons::kTreeImageCount));
  for (std::size_t index = 0; index < order.size(); ++index) {
    EXPECT_EQ(Argb(TreeBitmap(order[index])), Argb(TreeImage(static_cast<int>(index))))
        << "resource " << order[index] << " is not image " << index;
  }
}

// The images the tree picks for one node kind in states it tells apart.
struct KindImages {
  const char* kind;
  std::vector<int> indices;
};

const std::vector<KindImages> kDistinguishedStates = {
    {"UPS group", {20, 21, 22, 23, 24, 25}},
    {"UPS", {34, 35, 36, 37, 38, 39}},
    {"whole-UPS segment", {40, 41, 42}},
    {"load segment", {43, 44, 45}},
    {"device kind 10", {6, 7, 8, 9}},
    {"device kind 11", {16, 17, 18, 19}},
    {"device kind 12", {26, 27, 28, 29}},
    {"device kind 13", {30, 31, 32, 33}},
    {"device kind 14", {62, 63, 64, 65, 66, 67}},
    {"device kind 17", {68, 71, 72, 73}},
    {"device kind 18", {74, 75, 76, 77, 78, 79}},
    {"device kind 19", {80, 83, 84, 85}},
    {"device kind 20", {46, 47, 48}},
    {"device kind 21", {86, 89, 90, 91}},
    {"device kind 22", {92, 95, 96, 97}},
    {"device kind 30", {49, 50, 51}},
    {"device kind 50", {52, 53, 54}},
    {"device kind 70", {55, 56, 57}},
    {"other device kinds", {58, 59, 60}},
};

std::vector<std::string> IndexNames(const std::vector<int>& indices) {
  std::vector<std::string> names;
  for (const int index : indices) names.push_back("tree image " + std::to_string(index));
  return names;
}

std::vector<QImage> TreeImages(const std::vector<int>& indices) {
  std::vector<QImage> images;
  for (const int index : indices) images.push_back(Argb(TreeImage(index)));
  return images;
}

TEST(IconCatalogue, StatesThatTheTreeTellsApartLookDifferent) {
  for (const KindImages& kind : kDistinguishedStates) {
    SCOPED_TRACE(kind.kind);
    ExpectPairwiseDifferent(TreeImages(kind.indices), IndexNames(kind.indices));
  }
}

TEST(IconCatalogue, NodeKindsLookDifferentInTheNormalState) {
  std::vector<int> normal;
  for (const KindImages& kind : kDistinguishedStates) normal.push_back(kind.indices.front());
  for (const int unused : {0, 10}) normal.push_back(unused);  // domain and workgroup
  ExpectPairwiseDifferent(TreeImages(normal), IndexNames(normal));
}

TEST(IconCatalogue, LogLevelsAndToolbarCommandsLookDifferent) {
  std::vector<QImage> images;
  std::vector<std::string> names;
  for (int index = 0; index < console_icons::kLogImageCount; ++index) {
    images.push_back(Argb(LogImage(index)));
    names.push_back("log image " + std::to_string(index));
  }
  ExpectPairwiseDifferent(images, names);
  images.clear();
  names.clear();
  for (const int id : kToolbarIds) {
    images.push_back(Argb(ToolbarImage(id)));
    names.push_back("toolbar image " + std::to_string(id));
  }
  ExpectPairwiseDifferent(images, names);
}

TEST(IconCatalogue, ProgramIconComesIn16And32And48Pixels) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 32, 48}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_GE(CountPixels(image, 255), size * size / 3) << size;
    EXPECT_GE(CountPixels(image, 0), size) << size << ": no transparent background";
  }
}

// Contact sheets for a reviewer: each picture enlarged with its id below.
struct SheetEntry {
  QPixmap picture;
  QString label;
};

QImage ContactSheet(const std::vector<SheetEntry>& entries, int columns, int zoom) {
  const int cellWidth = 48 * zoom / 3 + 16;
  const int cellHeight = 48 * zoom / 3 + 20;
  const int rows = (static_cast<int>(entries.size()) + columns - 1) / columns;
  QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int x = static_cast<int>(i) % columns * cellWidth;
    const int y = static_cast<int>(i) / columns * cellHeight;
    const QImage picture = entries[i].picture.toImage();
    const int scale = std::max(1, zoom * 16 / std::max(1, picture.width()));  // larger sizes as they are
    const QImage large = picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::FastTransformation);
    painter.setPen(QColor(220, 220, 220));
    painter.drawRect(x, y, cellWidth - 1, cellHeight - 1);
    painter.drawImage(x + (cellWidth - large.width()) / 2, y + 4, large);
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, y + cellHeight - 18, cellWidth, 16), Qt::AlignCenter, entries[i].label);
  }
  return sheet;
}

TEST(IconCatalogue, WritesContactSheetsForReview) {
  const QString dir = hx5test::RenderingsDir();
  if (dir.isEmpty()) GTEST_SKIP() << "neither HX5_RENDERINGS_DIR nor HX5_BIN_DIR is set";
  ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();

  std::vector<SheetEntry> tree;
  for (int index = 0; index < console_icons::kTreeImageCount; ++index) {
    tree.push_back({TreeImage(index), QString::number(index)});
  }
  const QString treePath = dir + "/tree_images.png";
  EXPECT_TRUE(ContactSheet(tree, 14, 4).save(treePath)) << treePath.toStdString();

  std::vector<SheetEntry> others;
  for (int index = 0; index < console_icons::kLogImageCount; ++index) {
    others.push_back({LogImage(index), QStringLiteral("log %1").arg(index)});
  }
  for (const int id : kToolbarIds) others.push_back({ToolbarImage(id), QString::number(id)});
  const QIcon program = ProgramIcon();
  for (const int size : {16, 32, 48}) {
    others.push_back({program.pixmap(QSize(size, size)), QStringLiteral("129 @%1").arg(size)});
  }
  const QString othersPath = dir + "/log_toolbar_program_images.png";
  EXPECT_TRUE(ContactSheet(others, 8, 3).save(othersPath)) << othersPath.toStdString();
}

}  // namespace
