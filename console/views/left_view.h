// The tree of the configuration the console mirrors: the UPS group, its
// UPS, the load segments and the devices on them, each item carrying its
// node key. A reload updates the tree in place so the selection and the
// expansion survive the state updates that arrive every few seconds.
// Before the selection moves the frame is asked and may refuse.
#pragma once

#include <QTreeWidget>

#include <optional>

#include "console/data/node_key.h"

class CMngData;
class QItemSelectionModel;

namespace hx5console {

class ITreeHost {
 public:
  virtual ~ITreeHost() = default;
  // The tab view's node query: true when the page or the resource check refuses.
  virtual bool QueryNodeChange(const CNodeKey& newKey) = 0;
  // The frame drops the request the page may wait for (request blocking on, waiting page cleared).
  virtual void ForgetWaitingPage() = 0;
  virtual void SetSkipQuery(bool on) = 0;
  // The tab view refused the last node change for lack of free resources.
  virtual bool ResourceRefused() const = 0;
  // After a reload with 113: the tab view's 100-ms tick starts again.
  virtual void StartPageTick() = 0;
  // The selection moved (the frame decides whether the tab view follows).
  virtual void SelectionChanged(const CNodeKey& key) = 0;
};

class CHXQTLeftView : public QTreeWidget {
 public:
  // Item data roles: the packed node key (uint) and the image index (int).
  static constexpr int kNodeKeyRole = Qt::UserRole;
  static constexpr int kImageRole = Qt::UserRole + 1;
  // The reload that ends a management-data sequence.
  static constexpr int kReloadAfterFetch = 113;

  CHXQTLeftView(CMngData& live, ITreeHost& host, QWidget* parent = nullptr);

  // Updates the tree from the live copy.
  void ConfigReloaded(int reloadCode);
  // The frame's focus request: takes the focus, or after a change the
  // resource check refused puts the remembered item back unasked.
  void FocusHelp();

  std::optional<CNodeKey> SelectedKey() const;
  bool HasItems() const;
  QTreeWidgetItem* FindItem(CNodeKey key) const;
  // Selects the key's item as a click on it would; false when there is none.
  bool SelectKey(CNodeKey key);

  static CNodeKey KeyOf(const QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class GuardedSelection;

  // True vetoes the move of the selection to newKey.
  bool SelectionChanging(CNodeKey newKey);
  void RememberSelection();

  QTreeWidgetItem* FindOrInsert(QTreeWidgetItem* parent, CNodeKey key);
  void RemoveChild(QTreeWidgetItem* parent, CNodeKey key);
  void RemoveInvalidChildren(QTreeWidgetItem* parent);
  void Label(QTreeWidgetItem* item, const std::string& cp932Text, int image);
  void BuildUps(QTreeWidgetItem* parent, CNodeKey groupKey);
  void BuildSegment(QTreeWidgetItem* ups, CNodeKey upsKey, int slot);
  void BuildDevice(QTreeWidgetItem* segment, CNodeKey segmentKey, int index);

  CMngData& live_;
  ITreeHost& host_;
  bool focusOnly_ = true;
  bool queryArmed_ = true;
  bool filled_ = false;
  // By key, not by item: a reload may delete the item.
  std::optional<CNodeKey> remembered_;
};

}  // namespace hx5console
