// The picture catalogue: every id it knows gives a drawn picture of its
// size, ids it does not know give none, pictures that mean different things
// look different, the tree's bitmaps follow the image list's resource order
// and the information pages show the tree's pictures of the same ids.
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

using console_icons::DevicePicture;
using console_icons::LogImage;
using console_icons::PageHeading;
using console_icons::StateList;
using console_icons::StateListImage;
using console_icons::StateListResources;
using console_icons::ProgramIcon;
using console_icons::ToolbarImage;
using console_icons::TreeBitmap;
using console_icons::TreeImage;

// Draws pictures through the console_icons functions and judges them by their pixels: how many are
// opaque or transparent, whether two pictures are equal, or whether an id gives a null picture.
// Argb brings pictures to one format first, and ExpectDrawn and ExpectPairwiseDifferent hold the
// common checks. The tables are shared between tests and use two kinds of number, positions in an
// image list and resource ids, which must not be mixed. The contact sheet test saves the same
// pictures as PNG files.
const std::vector<int> kToolbarIds = {3100, 3101, 3102, 32782, 32787, 32788, 32783, 32796};

// The image list's bitmaps, image 0 first.
std::vector<int> TreeResourceOrder() {
  // An image's position does not follow from its id alone. Ids 1000 to 1040 are images 0 to 40,
  // but 459 is image 41, 1041 is 43, 1042 is 46, 450 is 62, 460 is 68 and 505 is 74. The 98
  // entries end with 528 as image 97.
  std::vector<int> ids;
  for (int id = 1000; id <= 1040; ++id) ids.push_back(id);
  for (const int id : {459, 458, 1041, 457, 456}) ids.push_back(id);
  for (int id = 1042; id <= 1057; ++id) ids.push_back(id);
  for (const int id : {450, 454, 455, 451, 452, 453}) ids.push_back(id);
  for (int id = 460; id <= 465; ++id) ids.push_back(id);
  for (int id = 505; id <= 528; ++id) ids.push_back(id);
  return ids;
}

// Counts pixels of exactly this alpha. Half-transparent edge pixels count neither as opaque (255)
// nor as background (0).
int CountPixels(const QImage& image, int alpha) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) == alpha ? 1 : 0;
  }
  return count;
}

// One shared format lets two pictures be compared by content and lets alpha be read straight from
// a pixel.
QImage Argb(const QPixmap& picture) { return picture.toImage().convertToFormat(QImage::Format_ARGB32); }

void ExpectDrawn(const QPixmap& picture, int size, const std::string& what) {
  // Leaves this helper when the picture is null, as the size and pixel checks would mean nothing;
  // the calling test goes on.
  ASSERT_FALSE(picture.isNull()) << what;
  EXPECT_EQ(picture.size(), QSize(size, size)) << what;
  const QImage image = Argb(picture);
  // A sixteenth of the area must be opaque: 16 pixels of a 16 by 16 picture, 144 of a 48 by 48
  // one.
  EXPECT_GE(CountPixels(image, 255), size * size / 16) << what << " has (almost) nothing drawn";
}

void ExpectDrawn16(const QPixmap& picture, const std::string& what) { ExpectDrawn(picture, 16, what); }

// Both vectors must have the same length and order, since names[a] labels images[a]. Six images
// make 15 comparisons.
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
  // Image 97 is the last one, so 98 is the first position past the end.
  for (const int index : {-1, 98, 1000}) EXPECT_TRUE(TreeImage(index).isNull()) << index;
  // These ids lie just outside the known runs 450 to 465, 505 to 528 and 1000 to 1057, besides 0
  // and 1100.
  for (const int id : {0, 449, 466, 504, 529, 999, 1058, 1100}) EXPECT_TRUE(TreeBitmap(id).isNull()) << id;
  for (const int index : {-1, 8}) EXPECT_TRUE(LogImage(index).isNull()) << index;
  for (const int id : {0, 3099, 3103, 32784, 32789, 32800, 129}) EXPECT_TRUE(ToolbarImage(id).isNull()) << id;
}

TEST(IconCatalogue, TreeBitmapsFollowTheImageListOrder) {
  const std::vector<int> order = TreeResourceOrder();
  // Stops here if the sizes differ, because a missing or extra id would shift the later positions
  // and make each of them fail.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(console_icons::kTreeImageCount));
  for (std::size_t index = 0; index < order.size(); ++index) {
    EXPECT_EQ(Argb(TreeBitmap(order[index])), Argb(TreeImage(static_cast<int>(index))))
        << "resource " << order[index] << " is not image " << index;
  }
}

// The images the tree picks for one node kind in states it tells apart.
struct KindImages {
  const char* kind;
  // Positions in the tree's image list, with the normal state first; the test across node kinds
  // takes the front entry.
  std::vector<int> indices;
};

// Positions left out of a kind, such as 69 and 70 for kind 17, are not required to look different.
// A new state that the operator must recognise needs its position added here.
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
    // Adds the kind to failure messages, as the image names hold just a position.
    SCOPED_TRACE(kind.kind);
    ExpectPairwiseDifferent(TreeImages(kind.indices), IndexNames(kind.indices));
  }
}

TEST(IconCatalogue, NodeKindsLookDifferentInTheNormalState) {
  std::vector<int> normal;
  for (const KindImages& kind : kDistinguishedStates) normal.push_back(kind.indices.front());
  // The table has no entry for these two, so they are added by hand. With its 19 kinds that makes
  // 21 pictures and 210 comparisons.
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
  // Emptied so that toolbar pictures are compared among themselves; one may look like a log
  // picture.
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
    // Asks for the size itself, because QIcon can scale a larger picture down and would hide a
    // missing one.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(size, size));
    // A third of the area must be opaque: 85 pixels at size 16, 341 at 32 and 768 at 48.
    EXPECT_GE(CountPixels(image, 255), size * size / 3) << size;
    EXPECT_GE(CountPixels(image, 0), size) << size << ": no transparent background";
  }
}

// The resource ids of the normal state of the 15 device kinds in kDistinguishedStates. For
// example, 1042 is tree image 46, the first of kind 20, and 511 is image 80, the first of kind 19.
const std::vector<int> kDevicePictureIds = {1006, 1016, 1026, 1030, 1042, 1045, 1048, 1051,
                                            1054, 450,  460,  505,  511,  517,  523};
// By tree position these are the domain, the workgroup, a UPS group, a UPS, the whole-UPS segment,
// the load segment (1041 is image 43) and device kind 12.
const std::vector<int> kPageHeadingIds = {1000, 1010, 1020, 1034, 1040, 1041, 1026};

std::vector<std::string> IdNames(const std::vector<int>& ids) {
  std::vector<std::string> names;
  for (const int id : ids) names.push_back("resource " + std::to_string(id));
  return names;
}

TEST(InformationPagePictures, DevicePicturesAre48By48AndEachEquipmentHasItsOwn) {
  std::vector<QImage> images;
  for (const int id : kDevicePictureIds) {
    const QPixmap picture = DevicePicture(id);
    ExpectDrawn(picture, console_icons::kDevicePictureSize, "device picture " + std::to_string(id));
    images.push_back(Argb(picture));
  }
  ExpectPairwiseDifferent(images, IdNames(kDevicePictureIds));
  // the device list's own images, and the tree's other bitmaps, are no device pictures
  for (const int id : {0, 1000, 1007, 1034, 1041, 451, 461, 506, 1057}) {
    EXPECT_TRUE(DevicePicture(id).isNull()) << id;
  }
}

TEST(InformationPagePictures, StateListsHoldTheirBitmapsInImageOrder) {
  struct Case {
    StateList list;
    std::vector<int> first;  // images 0, 1, ...
    // The full length of the list; first may hold just its beginning, as it does for the 67
    // segment devices.
    std::size_t count;
  };
  const Case cases[] = {
      {StateList::kWorkgroups, {1010, 1011, 1012, 1013, 1014, 1015}, 6},
      {StateList::kGroups, {1034, 1035, 1036, 1037, 1038, 1039, 1020, 1021, 1022, 1023, 1024, 1025}, 12},
      {StateList::kGroupMembers, {1057, 1030, 1031, 1032, 1033}, 5},
      // 3008's images 28-37 and 43, 61, 66 where its state table uses them
      {StateList::kSegmentDevices, {1006, 1007, 1008, 1009, 1016}, 67},
  };
  for (const Case& c : cases) {
    const std::vector<int>& ids = StateListResources(c.list);
    // Must come before the comparison below, which reads as many ids as first holds and would run
    // past the end of a shorter list.
    ASSERT_EQ(ids.size(), c.count);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), ids.begin()));
    for (const int id : ids) {
      const QPixmap image = StateListImage(id);
      ExpectDrawn16(image, "state image " + std::to_string(id));
      // The lists and the tree must show the same picture for an id, so a change to one drawing
      // path has to reach the other.
      EXPECT_EQ(Argb(image), Argb(TreeBitmap(id))) << id << " differs from the tree's";
    }
  }
  const std::vector<int>& devices = StateListResources(StateList::kSegmentDevices);
  // Checks the ends of runs that the first five ids do not reach. Image 43 is 505 and image 66 is
  // 528, both 23 further on, and 66 is the last position of a list of 67.
  const std::vector<std::pair<std::size_t, int>> placed = {{15, 1033}, {16, 1042}, {28, 1054}, {30, 1056}, {31, 450},
                                                           {34, 451},  {37, 460},  {42, 465},  {43, 505}, {66, 528}};
  for (const auto& [index, id] : placed) EXPECT_EQ(devices[index], id) << "image " << index;
  // Ids 1001, 1005, 456 and 459 are bitmaps of the tree, yet no state list uses them, so they must
  // be refused here.
  for (const int id : {0, 1001, 1005, 456, 459, 466, 529, 1058}) EXPECT_TRUE(StateListImage(id).isNull()) << id;
}

// The segment page's images by device kind for 正常, 停電停止, 運用停止 and
// 通信異常 (the last left out where the kind shows no such state).
TEST(InformationPagePictures, SegmentStatesTheListTellsApartLookDifferent) {
  struct Case {
    int kind;
    std::vector<int> images;
  };
  // These are positions in the segment device list, not in the tree: kind 14 starts at 31 here but
  // at 62 in the tree. Kind 0 stands for the other device kinds, whose first image 28 is resource
  // 1054, the tree's image 58.
  const Case cases[] = {
      {10, {0, 1, 2, 3}},     {11, {4, 5, 6, 7}},     {12, {8, 9, 10, 11}},   {13, {12, 13, 14, 15}},
      {14, {31, 32, 33, 34}}, {18, {43, 44, 45, 46}}, {17, {37, 40, 41, 42}}, {19, {49, 52, 53, 54}},
      {21, {55, 58, 59, 60}}, {22, {61, 64, 65, 66}}, {20, {16, 17, 18}},     {30, {19, 20, 21}},
      {50, {22, 23, 24}},     {70, {25, 26, 27}},     {0, {28, 29, 30}},
  };
  const std::vector<int>& ids = StateListResources(StateList::kSegmentDevices);
  std::vector<QImage> normal;
  std::vector<std::string> normalNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device kind " << c.kind);
    std::vector<QImage> images;
    std::vector<std::string> names;
    for (const int index : c.images) {
      // Two steps: the position gives a resource id and the id gives the picture, so position 37
      // of kind 17 becomes id 460.
      images.push_back(Argb(StateListImage(ids[static_cast<std::size_t>(index)])));
      names.push_back("image " + std::to_string(index));
    }
    ExpectPairwiseDifferent(images, names);
    // The first image of a kind is its normal state; these are collected to compare the kinds with
    // one another after the loop.
    normal.push_back(images.front());
    normalNames.push_back("kind " + std::to_string(c.kind));
  }
  ExpectPairwiseDifferent(normal, normalNames);
}

TEST(InformationPagePictures, PageHeadingsShowTheirNodeAtTheAskedSize) {
  std::vector<QImage> images;
  for (const int id : kPageHeadingIds) {
    ExpectDrawn(PageHeading(id), console_icons::kPageHeadingSize, "heading " + std::to_string(id));
    images.push_back(Argb(PageHeading(id)));
    // and at list size, as the tree draws it
    ExpectDrawn16(StateListImage(id), "heading " + std::to_string(id) + " at 16");
    EXPECT_EQ(Argb(StateListImage(id)), Argb(TreeBitmap(id))) << id;
  }
  ExpectPairwiseDifferent(images, IdNames(kPageHeadingIds));
  // the fall-back page fills its icon button
  ExpectDrawn(PageHeading(1034, 54), 54, "heading 1034 at 54");
  // Most of these are known to the tree or the device pictures but head no page: 1001 is a tree
  // bitmap and 1006 a device picture.
  for (const int id : {0, 1001, 1006, 1030, 1042, 450}) EXPECT_TRUE(PageHeading(id).isNull()) << id;
  // A known id with size 0 must also give a null picture.
  EXPECT_TRUE(PageHeading(1034, 0).isNull());
}

// Contact sheets for a reviewer: each picture enlarged with its id below.
struct SheetEntry {
  QPixmap picture;
  QString label;
};

QImage ContactSheet(const std::vector<SheetEntry>& entries, int columns, int zoom) {
  // Cell sizes use whole-number division: zoom 4 gives cells of 80 by 84 pixels and zoom 3 cells
  // of 64 by 68. The height leaves room for the label.
  const int cellWidth = 48 * zoom / 3 + 16;
  const int cellHeight = 48 * zoom / 3 + 20;
  // Rounds up so that a part-filled last row gets its space: 98 entries in 14 columns make 7 rows,
  // and 67 in 12 columns make 6.
  const int rows = (static_cast<int>(entries.size()) + columns - 1) / columns;
  QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it must be filled before anything is drawn.
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Fills row by row: in 14 columns entry 15 goes to column 1 of row 1, which is x 80 and y 84
    // at zoom 4.
    const int x = static_cast<int>(i) % columns * cellWidth;
    const int y = static_cast<int>(i) / columns * cellHeight;
    const QImage picture = entries[i].picture.toImage();
    // At zoom 3 a 16-pixel picture is tripled to 48, while 32 and 48 pixels keep a scale of 1. The
    // inner max prevents a division by zero for a null picture, whose width is 0.
    const int scale = std::max(1, zoom * 16 / std::max(1, picture.width()));  // larger sizes as they are
    // The fast mode repeats pixels without smoothing, so the enlarged picture shows the drawn
    // pixels with sharp edges.
    const QImage large = picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::FastTransformation);
    painter.setPen(QColor(220, 220, 220));
    // Qt draws a rectangle's outline one pixel beyond its width and height, so 1 is taken off to
    // stay within the cell.
    painter.drawRect(x, y, cellWidth - 1, cellHeight - 1);
    painter.drawImage(x + (cellWidth - large.width()) / 2, y + 4, large);
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, y + cellHeight - 18, cellWidth, 16), Qt::AlignCenter, entries[i].label);
  }
  return sheet;
}

TEST(IconCatalogue, WritesContactSheetsForReview) {
  const QString dir = hx5test::RenderingsDir();
  // Without a folder to write to the test is skipped, not failed, so the other picture tests can
  // run on their own.
  if (dir.isEmpty()) GTEST_SKIP() << "neither HX5_RENDERINGS_DIR nor HX5_BIN_DIR is set";
  // mkpath creates missing parent folders too and succeeds if the folder is there already.
  ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();

  std::vector<SheetEntry> tree;
  for (int index = 0; index < console_icons::kTreeImageCount; ++index) {
    tree.push_back({TreeImage(index), QString::number(index)});
  }
  const QString treePath = dir + "/tree_images.png";
  // save returns false when the file cannot be written, and the path is then shown in the failure.
  EXPECT_TRUE(ContactSheet(tree, 14, 4).save(treePath)) << treePath.toStdString();

  std::vector<SheetEntry> others;
  for (int index = 0; index < console_icons::kLogImageCount; ++index) {
    others.push_back({LogImage(index), QStringLiteral("log %1").arg(index)});
  }
  for (const int id : kToolbarIds) others.push_back({ToolbarImage(id), QString::number(id)});
  const QIcon program = ProgramIcon();
  for (const int size : {16, 32, 48}) {
    // One program icon gives three entries, labelled with the size asked for because their id is
    // the same.
    others.push_back({program.pixmap(QSize(size, size)), QStringLiteral("129 @%1").arg(size)});
  }
  const QString othersPath = dir + "/log_toolbar_program_images.png";
  EXPECT_TRUE(ContactSheet(others, 8, 3).save(othersPath)) << othersPath.toStdString();

  std::vector<SheetEntry> pages;
  for (std::size_t index = 0; index < kDevicePictureIds.size(); ++index) {
    // The label pairs the place in kDevicePictureIds with the resource id, so the first entry
    // reads "0: 1006".
    pages.push_back({DevicePicture(kDevicePictureIds[index]),
                     QStringLiteral("%1: %2").arg(index).arg(kDevicePictureIds[index])});
  }
  for (const int id : kPageHeadingIds) pages.push_back({PageHeading(id), QStringLiteral("head %1").arg(id)});
  const QString pagesPath = dir + "/information_page_pictures.png";
  EXPECT_TRUE(ContactSheet(pages, 8, 3).save(pagesPath)) << pagesPath.toStdString();

  std::vector<SheetEntry> lists;
  const std::vector<int>& devices = StateListResources(StateList::kSegmentDevices);
  for (std::size_t index = 0; index < devices.size(); ++index) {
    // Labelled with both position and id, since the segment state table above uses positions: the
    // entry for 37 reads "37: 460".
    lists.push_back({StateListImage(devices[index]), QStringLiteral("%1: %2").arg(index).arg(devices[index])});
  }
  const QString listsPath = dir + "/segment_list_images.png";
  EXPECT_TRUE(ContactSheet(lists, 12, 3).save(listsPath)) << listsPath.toStdString();
}

}  // namespace
