// Splits one line of the system's text files into fields: a set of
// separator characters, double quotes that protect separators and are
// dropped, Shift-JIS characters whose second byte is never taken for a
// separator or quote, and a run of blanks counting once when the blank is a
// separator. Fields are trimmed of white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CHx5mFieldTokenizer {
 public:
  explicit CHx5mFieldTokenizer(std::string_view separators);
  virtual ~CHx5mFieldTokenizer() = default;

  // Splits a line (up to its first NUL); returns the number of fields.
  int Split(std::string_view line);

  int GetCount() const { return static_cast<int>(fields_.size()); }
  // Field i; empty text, 0 and 0.0 beyond the last field.
  std::string GetAt(int i) const;
  const char* GetText(int i) const;
  long GetLong(int i) const;
  double GetDouble(int i) const;

 private:
  void UpdateBlankMode();
  void StoreField(std::string field);

  std::vector<std::string> fields_;
  std::string separators_;
  bool blankMode_ = false;
  bool trim_ = true;
};
