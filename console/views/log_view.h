// The log under the tab view: the console's event and communication
// messages, newest first, each with the picture of its level. It keeps the
// last 100 lines and is as wide as its longest line.
#pragma once

#include <QTreeWidget>

#include <cstddef>
#include <string>

namespace hx5console {

// The log picture of a level: levels 2-8 take pictures 1-7, others 0.
int LogImageIndex(int level);

// The column width for a longest line of the given length in Shift-JIS
// bytes, with "W" as wide as wWidth: bytes x wWidth + 32, never below
// minimum.
int LogColumnWidth(std::size_t longestBytes, int wWidth, int minimum);

class CHXQTLogView : public QTreeWidget {
 public:
  static constexpr int kMaxLines = 100;
  static constexpr int kTextRole = Qt::UserRole;       // the line's Shift-JIS bytes
  static constexpr int kImageRole = Qt::UserRole + 1;  // its picture's index

  explicit CHXQTLogView(QWidget* parent = nullptr);

  // Puts the line on top; false (nothing added) for a null text.
  bool AddLine(int level, const char* cp932Text);
  bool AddLine(int level, const std::string& cp932Text) { return AddLine(level, cp932Text.c_str()); }

  int LineCount() const { return topLevelItemCount(); }
  // Line i counted from the top (the newest), in Shift-JIS.
  std::string LineText(int i) const;
  int LineImage(int i) const;

  void SetMinimumColumnWidth(int width) { minimumColumnWidth_ = width; }
  int ColumnWidth() const { return lastColumnWidth_; }

 private:
  void FitColumn();

  int minimumColumnWidth_ = 0;
  int lastColumnWidth_ = 0;
};

}  // namespace hx5console
