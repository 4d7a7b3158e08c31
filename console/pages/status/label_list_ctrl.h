// CLabelListCtrl: the rows of an information page's list, each a text
// (column 0), an image and further columns, carrying a 32-bit row key.
// Every write is made only when the new value differs from the shown one,
// so that the pages' refreshes do not make the list flicker. The list
// widget (label_list_view.h) shows the rows and is told of each change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/data/mng_data.h"

namespace hx5console {

// Labels are padded to 18 bytes and section rows filled to 78, which line
// up in the fixed-pitch console font (a half-width kana is one column).
inline constexpr std::size_t kLabelWidth = 18;
inline constexpr std::size_t kSectionWidth = 78;
// A row text holds at most this many bytes.
inline constexpr std::size_t kMaxRowText = 127;

// label followed by blanks up to kLabelWidth bytes.
std::string PadLabel(std::string_view label);
// "--- " + title + " " followed by hyphens up to kSectionWidth bytes.
std::string SectionRow(std::string_view title);

struct LabelListRow {
  std::uint32_t key = 0;
  std::string text;
  int image = -1;  // -1: none
  std::vector<std::string> subItems;  // columns 1, 2, ...

  const std::string& SubItem(int column) const;
  friend bool operator==(const LabelListRow&, const LabelListRow&) = default;
};

// Told of every change of the rows, by row index.
class ILabelListObserver {
 public:
  virtual ~ILabelListObserver() = default;
  virtual void RowInserted(int index) = 0;
  virtual void RowRemoved(int index) = 0;
  virtual void RowChanged(int index) = 0;
};

class CLabelListCtrl {
 public:
  void SetObserver(ILabelListObserver* observer) { observer_ = observer; }

  // The first row with the key, -1 when none has it.
  int FindItemByData(std::uint32_t key) const;
  bool DeleteItemByData(std::uint32_t key);
  // The new row's index, -1 when index is out of range.
  int InsertItemWithData(std::string_view text, int index, std::uint32_t key);
  int AppendItem(std::string_view text, std::uint32_t key);
  // label followed by value (null: empty), written when it differs.
  void SetItemLabel(std::uint32_t key, const char* label, const char* value);
  // The number right-aligned in width columns (0: the plain digits).
  void SetItemNumber(std::uint32_t key, const char* label, int number, int width);
  // Appends the row when no row has the key; the row's index.
  int SetItemTextImage(std::uint32_t key, std::string_view text, int image);
  // The row's index, -1 when no row has the key.
  int SetSubItemText(std::uint32_t key, int subItem, std::string_view text);
  // Deletes every row whose key no longer addresses a valid node of mirror.
  void RemoveInvalidNodeRows(const CMngData& mirror);

  void DeleteItem(int index);
  void DeleteAllItems();
  // Rows in ascending key order (bit 31 ignored); equal keys keep theirs.
  void SortByKey();
  // Makes this list show wanted's rows, writing only the rows that differ.
  void ShowRowsOf(const CLabelListCtrl& wanted);

  int ItemCount() const { return static_cast<int>(rows_.size()); }
  const LabelListRow& Row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  const std::vector<LabelListRow>& Rows() const { return rows_; }
  // Inserts, deletes and writes made so far: a refresh that changes
  // nothing adds none.
  int WriteCount() const { return writes_; }

 private:
  int Insert(LabelListRow row, int index);
  void Changed(int index);

  std::vector<LabelListRow> rows_;
  ILabelListObserver* observer_ = nullptr;
  int writes_ = 0;
};

}  // namespace hx5console
