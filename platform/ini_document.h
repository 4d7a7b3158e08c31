// An INI text held line by line, so that rewriting it keeps every line it
// does not change: comments, blank lines, lines it does not understand and
// each line's own ending (CR LF or LF). Section and value names compare
// without case; names and values are trimmed of blanks and tabs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5 {

class IniDocument {
 public:
  // A line that could not be read as a section header, a name=value pair,
  // a comment or a blank line. Such lines are kept when the text is written
  // back, but their entries read as absent.
  struct BadLine {
    int lineNumber;      // 1-based
    std::string reason;  // "no ']'", "no '='", "line too long", "control bytes"
  };

  static constexpr std::size_t kMaxLineLength = 4096;

  IniDocument() = default;
  // Parses text; never fails. Bad lines are listed in badLines().
  static IniDocument Parse(std::string_view text);

  // The value, or nullopt when the section or the name is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view name) const;

  // The 1-based line number of the value's line; 0 when it is missing.
  int LineNumber(std::string_view section, std::string_view name) const;

  // Adds or replaces the value: a new value goes after the last value of
  // its section, a new section at the end. False (nothing changed) when the
  // text would not read back as given: line breaks or other control bytes,
  // a ']' in the section, a '=' in the name or a name starting with '[',
  // ';' or '#', or a line longer than kMaxLineLength.
  bool Set(std::string_view section, std::string_view name, std::string_view value);
  // Removes the value (every line that holds it); true when it existed.
  bool Remove(std::string_view section, std::string_view name);
  // Removes the section with all its lines (every copy of it); true when it
  // existed.
  bool RemoveSection(std::string_view section);

  // Section names in file order, and the value names of one section.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> ValueNames(std::string_view section) const;

  std::string Text() const;
  const std::vector<BadLine>& badLines() const { return badLines_; }

 private:
  struct Line {
    std::string raw;     // the line without its ending
    std::string ending;  // "\r\n", "\n" or "" (last line without one)
    enum Kind { kOther, kSection, kValue } kind = kOther;
    bool opensSection = false;  // a section header, or a broken one
    std::string section;  // for kSection: the name; for kValue: owning section
    std::string name;     // for kValue
    std::string value;    // for kValue
  };

  int FindSection(std::string_view section) const;
  int FindValue(std::string_view section, std::string_view name) const;
  std::string DefaultEnding() const;
  void InsertLine(std::size_t at, Line line);

  std::vector<Line> lines_;
  std::vector<BadLine> badLines_;
};

}  // namespace hx5
