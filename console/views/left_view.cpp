/*
 * Keeps a tree of group, UPS, segments and devices in step with the live data and lets the host
 * decide on moves between nodes. ConfigReloaded walks down the levels and updates items in place,
 * adding and removing only what changed. A move of the current item first passes GuardedSelection,
 * which asks SelectionChanging; once made, it reaches the host through SelectionChanged. Four
 * members carry state between these calls: filled_ and queryArmed_ let certain moves pass unasked,
 * while remembered_ and focusOnly_ tell FocusHelp what to restore.
 */
#include "console/views/left_view.h"

#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cstdio>
#include <string>

#include "alertlib_ui/qt_text.h"
#include "console/data/mng_data.h"
#include "console/dialogs/icons.h"
#include "console/views/tree_images.h"

namespace hx5console {

namespace {

// Children sort by their key without bit 31, which puts the whole-UPS
// segment before the load segments and devices by level, then slot.
class NodeItem : public QTreeWidgetItem {
 public:
  // The key stored in column 0 is the item's identity: searching, sorting and the selection guard
  // read it back, and the label plays no part.
  explicit NodeItem(CNodeKey key) { setData(0, CHXQTLeftView::kNodeKeyRole, key.Value()); }

  bool operator<(const QTreeWidgetItem& other) const override {
    return CompareNodeKeyMasked(CHXQTLeftView::KeyOf(this).Value(), CHXQTLeftView::KeyOf(&other).Value(),
                                kNodeKeySortMask) < 0;
  }
};

CNodeKey WithLevel(CNodeKey key, std::uint32_t level) {
  key.SetLevel(level);
  return key;
}

}  // namespace

// Qt moves the selection without asking first, so the question is put
// where every move passes: the current index. While the current item
// stays, nothing but it may be selected, which drops the selection a
// refused click would still make.
class CHXQTLeftView::GuardedSelection : public QItemSelectionModel {
 public:
  GuardedSelection(QAbstractItemModel* model, CHXQTLeftView& view) : QItemSelectionModel(model, &view), view_(view) {}

  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    const QModelIndex from = currentIndex().siblingAtColumn(0);
    const QModelIndex to = index.siblingAtColumn(0);
    // Returning without calling the base class is the refusal: the current index stays put.
    // Clearing the index, or moving within the same row, is not asked about.
    if (to.isValid() && to != from && view_.SelectionChanging(CNodeKey(to.data(kNodeKeyRole).toUInt()))) return;
    QItemSelectionModel::setCurrentIndex(index, command);
  }

  using QItemSelectionModel::select;
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
    // Commands that only clear or deselect skip this test. With Select or Toggle, one index
    // outside the current row drops the whole command, including any clearing it carries.
    if (command & (Select | Toggle)) {
      const QModelIndex current = currentIndex().siblingAtColumn(0);
      for (const QModelIndex& index : selection.indexes()) {
        if (index.siblingAtColumn(0) != current) return;
      }
    }
    QItemSelectionModel::select(selection, command);
  }

 private:
  CHXQTLeftView& view_;
};

CHXQTLeftView::CHXQTLeftView(CMngData& live, ITreeHost& host, QWidget* parent)
    : QTreeWidget(parent), live_(live), host_(host) {
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);  // children are sorted by key, not text
  // setSelectionModel does not delete the model it replaces, so the old one is kept here and
  // deleted after the switch.
  QItemSelectionModel* old = selectionModel();
  setSelectionModel(new GuardedSelection(model(), *this));
  delete old;
  // QTreeWidget ties its item signals to the model it made itself.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            emit currentItemChanged(itemFromIndex(current), itemFromIndex(previous));
          });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &QTreeWidget::itemSelectionChanged);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    // Qt reports a null item when nothing is current any more; the host is not told of that.
    if (current != nullptr) host_.SelectionChanged(KeyOf(current));
  });
}

CNodeKey CHXQTLeftView::KeyOf(const QTreeWidgetItem* item) {
  return CNodeKey(item->data(0, kNodeKeyRole).toUInt());
}

std::optional<CNodeKey> CHXQTLeftView::SelectedKey() const {
  const QTreeWidgetItem* item = currentItem();
  if (item == nullptr) return std::nullopt;
  return KeyOf(item);
}

bool CHXQTLeftView::HasItems() const { return topLevelItemCount() > 0; }

QTreeWidgetItem* CHXQTLeftView::FindItem(CNodeKey key) const {
  for (QTreeWidgetItemIterator it(const_cast<CHXQTLeftView*>(this)); *it != nullptr; ++it) {
    if (KeyOf(*it) == key) return *it;
  }
  return nullptr;
}

// True means that the key has an item, not that the tree moved: the guard can still refuse inside
// setCurrentItem.
bool CHXQTLeftView::SelectKey(CNodeKey key) {
  QTreeWidgetItem* item = FindItem(key);
  if (item == nullptr) return false;
  // Must come before the move, so that remembered_ holds the node being left.
  RememberSelection();
  setCurrentItem(item);
  return true;
}

void CHXQTLeftView::RememberSelection() {
  // With no current item, the key remembered earlier is kept.
  if (const QTreeWidgetItem* item = currentItem(); item != nullptr) remembered_ = KeyOf(item);
}

void CHXQTLeftView::mousePressEvent(QMouseEvent* event) {
  // The base handler may move the current item, so the old one is noted first; keyPressEvent does
  // the same.
  RememberSelection();
  QTreeWidget::mousePressEvent(event);
}

void CHXQTLeftView::keyPressEvent(QKeyEvent* event) {
  RememberSelection();
  QTreeWidget::keyPressEvent(event);
}

void CHXQTLeftView::FocusHelp() {
  // After an ordinary query the tree only needs the focus back. After a resource refusal
  // focusOnly_ is false and the remembered item becomes current again, if it still exists.
  if (focusOnly_) {
    setFocus();
    return;
  }
  if (!remembered_) return;
  if (QTreeWidgetItem* item = FindItem(*remembered_); item != nullptr) setCurrentItem(item);
}

bool CHXQTLeftView::SelectionChanging(CNodeKey newKey) {
  // Returns true to refuse the move. The two unasked cases come first, and each sets its flag
  // again, so it covers a single move.
  if (!filled_) {
    // The first selection after start or after a fetch: nothing to ask.
    filled_ = true;
    host_.SetSkipQuery(false);
    host_.ForgetWaitingPage();
    return false;
  }
  if (!queryArmed_) {
    // The remembered item put back after a refusal passes unasked.
    queryArmed_ = true;
    return false;
  }
  bool refused = false;
  if (currentItem() != nullptr) {
    refused = host_.QueryNodeChange(newKey);
    // Reset after the query, so that a skip set for this move does not carry over to the next one.
    host_.SetSkipQuery(false);
  }
  if (host_.ResourceRefused()) {
    // The move goes ahead; the frame puts the remembered item back.
    queryArmed_ = false;
    focusOnly_ = false;
    return refused;
  }
  queryArmed_ = true;
  focusOnly_ = true;
  // When the move is refused, the waiting page is left as it is.
  if (!refused) host_.ForgetWaitingPage();
  return refused;
}

QTreeWidgetItem* CHXQTLeftView::FindOrInsert(QTreeWidgetItem* parent, CNodeKey key) {
  // Only direct children are searched. A new item goes to the end without a label, so callers
  // label it, and BuildUps and BuildSegment sort afterwards.
  for (int i = 0; i < parent->childCount(); ++i) {
    if (KeyOf(parent->child(i)) == key) return parent->child(i);
  }
  auto* item = new NodeItem(key);
  parent->addChild(item);
  return item;
}

void CHXQTLeftView::RemoveChild(QTreeWidgetItem* parent, CNodeKey key) {
  for (int i = 0; i < parent->childCount(); ++i) {
    if (KeyOf(parent->child(i)) == key) {
      // takeChild only detaches the item; deleting it also frees everything below it. Returning at
      // once avoids going on with shifted indexes.
      delete parent->takeChild(i);
      return;
    }
  }
}

void CHXQTLeftView::RemoveInvalidChildren(QTreeWidgetItem* parent) {
  // Runs backwards because a removal shifts the later children: taking child 2 of 4 moves child 3,
  // already checked, and leaves 0 and 1 in place.
  for (int i = parent->childCount() - 1; i >= 0; --i) {
    if (!live_.IsNodeValid(KeyOf(parent->child(i)))) delete parent->takeChild(i);
  }
}

void CHXQTLeftView::Label(QTreeWidgetItem* item, const std::string& cp932Text, int image) {
  item->setText(0, hx5ui::QtText(cp932Text));
  // An unchanged picture is not built again. An item without a stored image reads as 0, so the
  // icon is tested too; otherwise a new item with image 0 would stay without one.
  if (item->data(0, kImageRole).toInt() == image && !item->icon(0).isNull()) return;
  QIcon icon;
  const QPixmap picture = console_icons::TreeImage(image);
  icon.addPixmap(picture, QIcon::Normal);
  // The same picture is set for the selected state, as Qt would otherwise tint the icon of a
  // selected row.
  icon.addPixmap(picture, QIcon::Selected);
  item->setIcon(0, icon);
  item->setData(0, kImageRole, image);
}

void CHXQTLeftView::ConfigReloaded(int reloadCode) {
  QTreeWidgetItem* root = invisibleRootItem();
  if (const int groupIndex = live_.FirstValidGroupIndex(); groupIndex >= 0) {
    CNodeKey groupKey;
    groupKey.SetLevel(kLevelUpsGroup);
    groupKey.SetGroupIndex(static_cast<std::uint32_t>(groupIndex));
    NodeSummary group;
    // Three outcomes: no summary or an invalid group removes the group node, a set groupNodeFlag
    // puts the UPS under it, and a cleared flag puts the UPS at the root.
    if (!live_.GetGroupSummary(group, groupKey)) {
      RemoveChild(root, groupKey);
    } else if (group.groupNodeFlag != 0) {
      if (group.valid == 0) {
        RemoveChild(root, groupKey);
      } else {
        QTreeWidgetItem* item = FindOrInsert(root, groupKey);
        Label(item, group.name, TreeImageIndex(kLevelUpsGroup, group.state));
        BuildUps(item, groupKey);
      }
    } else {
      // A group without a node of its own: the UPS is a root item, and a
      // group node an earlier flag made goes.
      RemoveChild(root, groupKey);
      BuildUps(root, groupKey);
    }
  }
  if (reloadCode == kReloadAfterFetch) {
    host_.StartPageTick();
    // Cleared before setCurrentItem below, so that the first selection after a fetch passes
    // SelectionChanging unasked.
    filled_ = false;
  }
  expandAll();
  if (!HasItems()) return;
  if (currentItem() != nullptr) {
    // The current item survived the reload, so no automatic selection follows. Left false, filled_
    // would let the user's next move pass without a query.
    if (reloadCode == kReloadAfterFetch) filled_ = true;
    return;
  }
  setCurrentItem(topLevelItem(0));
}

void CHXQTLeftView::BuildUps(QTreeWidgetItem* parent, CNodeKey groupKey) {
  const CNodeKey upsKey = WithLevel(groupKey, kLevelUps);
  NodeSummary ups;
  // Removing the UPS item takes its segments and devices with it.
  if (!live_.GetGroupUpsSummary(ups, upsKey) || ups.valid == 0) {
    RemoveChild(parent, upsKey);
    return;
  }
  QTreeWidgetItem* item = FindOrInsert(parent, upsKey);
  Label(item, ups.name, TreeImageIndex(kLevelUps, ups.state));
  for (const int slot : live_.ListGroupSegmentSlots(upsKey)) BuildSegment(item, upsKey, slot);
  // Clears out segments that the loop above did not visit because their slots are no longer
  // listed; sorting comes last, since new items were appended.
  RemoveInvalidChildren(item);
  item->sortChildren(0, Qt::AscendingOrder);
}

void CHXQTLeftView::BuildSegment(QTreeWidgetItem* ups, CNodeKey upsKey, int slot) {
  CNodeKey key = upsKey;
  key.SetSegmentSlot(static_cast<std::uint32_t>(slot));
  // The level is part of the key, so it is set before the key is looked up or removed. Slot 0
  // becomes the whole-UPS segment, while slot 2 becomes an ordinary segment labelled with the
  // number 2.
  key.SetLevel(slot == 0 ? kLevelWholeSegment : kLevelSegment);
  SegmentSummary segment;
  if (!live_.IsNodeValid(key) || !live_.GetSegmentSummary(segment, key)) {
    RemoveChild(ups, key);
    return;
  }
  std::string text = "負荷ｾｸﾞﾒﾝﾄ全体";
  if (slot != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "負荷ｾｸﾞﾒﾝﾄ %d", slot);
    text = buffer;
  }
  QTreeWidgetItem* item = FindOrInsert(ups, key);
  Label(item, text, TreeImageIndex(key.Level(), segment.state));
  RemoveInvalidChildren(item);
  for (const int index : live_.ListSegmentDevices(key)) BuildDevice(item, key, index);
  item->sortChildren(0, Qt::AscendingOrder);
}

void CHXQTLeftView::BuildDevice(QTreeWidgetItem* segment, CNodeKey segmentKey, int index) {
  CNodeKey key = segmentKey;
  key.SetDeviceSlot(static_cast<std::uint32_t>(index));
  DeviceSummary device;
  // The node level depends on the device's kind, so the summary is read first, while the key still
  // has the segment's level. Without a summary the final key cannot be formed, and nothing is
  // added or removed.
  if (!live_.GetDeviceSummary(device, key)) return;
  key.SetLevel(DeviceNodeLevel(device.kind));
  // Checked again with the final level, because this is the key the tree item carries.
  if (!live_.IsNodeValid(key)) {
    RemoveChild(segment, key);
    return;
  }
  QTreeWidgetItem* item = FindOrInsert(segment, key);
  Label(item, device.name, TreeImageIndex(key.Level(), device.state, device.kind));
}

}  // namespace hx5console
