/*
 * Keeps the rows in a vector and finds them by a linear search for the key, so with duplicate keys
 * the keyed functions reach only the first. Texts passed to the setters are cut first and compared
 * afterwards, so an overlong text does not count as changed on each refresh. Each change alters
 * the vector first, then raises the write count and then tells the observer, which can therefore
 * read the new row by its index. Sorting and ShowRowsOf express moved rows as changed contents at
 * fixed positions.
 */
#include "console/pages/status/label_list_ctrl.h"

#include <algorithm>
#include <cstdio>

namespace hx5console {

namespace {

// These are the lead-byte ranges of Shift-JIS. The half-width kana, 0xA1 to 0xDF, lie between them
// and count as single bytes.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// text cut to at most limit bytes, never inside a double-byte character.
std::string CutText(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t step = IsLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
    // With limit 127 and 126 single bytes before a double-byte character, 126 + 2 exceeds the
    // limit and the cut falls at 126.
    if (at + step > limit) break;
    at += step;
  }
  // A lead byte that ends the text steps one past its size, hence the min.
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace

std::string PadLabel(std::string_view label) {
  std::string text(label);
  if (text.size() < kLabelWidth) text.append(kLabelWidth - text.size(), ' ');
  return text;
}

std::string SectionRow(std::string_view title) {
  std::string text = "--- " + std::string(title) + " ";
  if (text.size() < kSectionWidth) text.append(kSectionWidth - text.size(), '-');
  return text;
}

const std::string& LabelListRow::SubItem(int column) const {
  static const std::string kEmpty;
  // A column of 0 or less wraps to a huge value here, which does no harm because the column is
  // tested before the index is used.
  const auto at = static_cast<std::size_t>(column - 1);
  return column >= 1 && at < subItems.size() ? subItems[at] : kEmpty;
}

int CLabelListCtrl::FindItemByData(std::uint32_t key) const {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [key](const LabelListRow& row) { return row.key == key; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

bool CLabelListCtrl::DeleteItemByData(std::uint32_t key) {
  const int index = FindItemByData(key);
  if (index < 0) return false;
  DeleteItem(index);
  return true;
}

int CLabelListCtrl::Insert(LabelListRow row, int index) {
  // An index equal to ItemCount() is allowed and appends.
  if (index < 0 || index > ItemCount()) return -1;
  rows_.insert(rows_.begin() + index, std::move(row));
  ++writes_;
  if (observer_) observer_->RowInserted(index);
  return index;
}

int CLabelListCtrl::InsertItemWithData(std::string_view text, int index, std::uint32_t key) {
  return Insert(LabelListRow{.key = key, .text = CutText(text, kMaxRowText), .image = -1, .subItems = {}}, index);
}

int CLabelListCtrl::AppendItem(std::string_view text, std::uint32_t key) {
  return InsertItemWithData(text, ItemCount(), key);
}

void CLabelListCtrl::Changed(int index) {
  ++writes_;
  if (observer_) observer_->RowChanged(index);
}

void CLabelListCtrl::SetItemLabel(std::uint32_t key, const char* label, const char* value) {
  const int index = FindItemByData(key);
  if (index < 0) return;
  const std::string text = CutText(std::string(label ? label : "") + (value ? value : ""), kMaxRowText);
  LabelListRow& row = rows_[static_cast<std::size_t>(index)];
  // The comparison is with the cut text, the form in which rows are stored.
  if (row.text == text) return;
  row.text = text;
  Changed(index);
}

void CLabelListCtrl::SetItemNumber(std::uint32_t key, const char* label, int number, int width) {
  char value[32];
  // The clamp bounds the field to 20 characters, which fits the buffer; 42 in width 5 becomes
  // three blanks and "42".
  std::snprintf(value, sizeof value, "%*d", std::clamp(width, 0, 20), number);
  SetItemLabel(key, label, value);
}

int CLabelListCtrl::SetItemTextImage(std::uint32_t key, std::string_view text, int image) {
  const std::string cut = CutText(text, kMaxRowText);
  const int index = FindItemByData(key);
  if (index < 0) return Insert(LabelListRow{.key = key, .text = cut, .image = image, .subItems = {}}, ItemCount());
  LabelListRow& row = rows_[static_cast<std::size_t>(index)];
  if (row.image != image || row.text != cut) {
    row.image = image;
    row.text = cut;
    Changed(index);
  }
  return index;
}

int CLabelListCtrl::SetSubItemText(std::uint32_t key, int subItem, std::string_view text) {
  const int index = FindItemByData(key);
  if (index < 0 || subItem < 1) return index;
  LabelListRow& row = rows_[static_cast<std::size_t>(index)];
  const std::string cut = CutText(text, kMaxRowText);
  // A column the row does not have yet reads as empty, so writing an empty text to it neither
  // extends the row nor counts as a write.
  if (row.SubItem(subItem) == cut) return index;
  // Columns skipped on the way are filled with empty texts: writing column 3 first also creates 1
  // and 2.
  if (row.subItems.size() < static_cast<std::size_t>(subItem)) row.subItems.resize(static_cast<std::size_t>(subItem));
  row.subItems[static_cast<std::size_t>(subItem - 1)] = cut;
  Changed(index);
  return index;
}

void CLabelListCtrl::RemoveInvalidNodeRows(const CMngData& mirror) {
  // A deleted row's successor moves into its index and is examined there.
  for (int index = 0; index < ItemCount();) {
    if (mirror.IsNodeValid(CNodeKey(Row(index).key))) {
      ++index;
    } else {
      DeleteItem(index);
    }
  }
}

void CLabelListCtrl::DeleteItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  rows_.erase(rows_.begin() + index);
  ++writes_;
  if (observer_) observer_->RowRemoved(index);
}

void CLabelListCtrl::DeleteAllItems() {
  while (!rows_.empty()) DeleteItem(ItemCount() - 1);
}

// Sorts a copy and writes back only the positions whose row differs. Keys 1, 3, 2 give two
// RowChanged calls, for positions 1 and 2, and no insert or removal.
void CLabelListCtrl::SortByKey() {
  std::vector<LabelListRow> sorted = rows_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const LabelListRow& a, const LabelListRow& b) {
    return CompareNodeKeyMasked(a.key, b.key, kNodeKeySortMask) < 0;
  });
  for (std::size_t at = 0; at < sorted.size(); ++at) {
    if (sorted[at] == rows_[at]) continue;
    rows_[at] = sorted[at];
    Changed(static_cast<int>(at));
  }
}

// Compares by position, not by key. If A, B is shown and X, A, B is wanted, positions 0 and 1 are
// rewritten and B is inserted at 2. Surplus rows go first, from the end, so the remaining indexes
// stay valid.
void CLabelListCtrl::ShowRowsOf(const CLabelListCtrl& wanted) {
  const std::vector<LabelListRow>& target = wanted.Rows();
  while (ItemCount() > static_cast<int>(target.size())) DeleteItem(ItemCount() - 1);
  for (std::size_t at = 0; at < target.size(); ++at) {
    if (at >= rows_.size()) {
      Insert(target[at], static_cast<int>(at));
    } else if (!(rows_[at] == target[at])) {
      rows_[at] = target[at];
      Changed(static_cast<int>(at));
    }
  }
}

}  // namespace hx5console
