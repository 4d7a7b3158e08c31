/*
 * Parses INI text into lines_, answers lookups from it, edits it in place and joins it back into
 * text. Parse stores each line's raw bytes and, where it understands them, the section, name and
 * value taken from them. Text writes only raw and ending, so an edit must change raw along with
 * the parsed fields. Lookups scan lines_ from the top on each call and the first match wins. An
 * index into lines_ holds only until the next insert or erase.
 */
#include "platform/ini_document.h"

#include "platform/cp932.h"

namespace hx5 {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cutting single bytes is sound in CP932: a second byte is 0x40 or higher, so neither a space nor
// a tab can be half of a character.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Control bytes can never be part of a two-byte character, so a bytewise
// test is safe.
bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

bool StartsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  // The section values belong to; none before the first header and after a
  // broken one, so that values are never taken for another section's.
  std::optional<std::string> section;
  std::size_t start = 0;
  while (start < text.size()) {
    Line line;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      line.raw = text.substr(start);
      start = text.size();
    } else {
      std::size_t rawEnd = end;
      if (rawEnd > start && text[rawEnd - 1] == '\r') --rawEnd;
      line.raw = text.substr(start, rawEnd - start);
      line.ending = text.substr(rawEnd, end + 1 - rawEnd);
      start = end + 1;
    }

    std::string_view content = line.raw;
    // A CR still here, such as at the end of a last line without LF, stays in raw but is not
    // treated as a control byte.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    std::string_view trimmed = Trim(content);
    const char* problem = nullptr;
    if (line.raw.size() > kMaxLineLength) {
      problem = "line too long";
    } else if (HasControlBytes(content)) {
      problem = "control bytes";
    } else if (trimmed.empty() || StartsComment(trimmed)) {
      // Blank line or comment.
    } else if (trimmed.front() == '[') {
      // The byte of ']' is 0x5D, which can also be the second byte of a CP932 character, so a
      // plain find could end the name inside one. Text after the bracket is ignored but kept in
      // raw.
      std::size_t close = cp932::Find(trimmed, "]", 1);
      if (close == std::string_view::npos) {
        problem = "no ']'";
      } else {
        line.kind = Line::kSection;
        line.opensSection = true;
        line.section = Trim(trimmed.substr(1, close - 1));
        section = line.section;
      }
    } else {
      // The byte of '=' is 0x3D, below any second byte, so a plain find will do. The first one
      // splits: "a=b=c" has the name "a" and the value "b=c".
      std::size_t equals = trimmed.find('=');
      if (equals == std::string_view::npos) {
        problem = "no '='";
      } else if (section) {
        // Without a section in force the pair stays kOther: kept in the text, found by no lookup
        // and not reported as bad.
        line.kind = Line::kValue;
        line.section = *section;
        line.name = Trim(trimmed.substr(0, equals));
        line.value = Trim(trimmed.substr(equals + 1));
      }
    }
    if (problem != nullptr) {
      document.badLines_.push_back({static_cast<int>(document.lines_.size()) + 1, problem});
      if (!trimmed.empty() && trimmed.front() == '[') {
        line.opensSection = true;
        section.reset();
      }
    }
    document.lines_.push_back(std::move(line));
  }
  return document;
}

int IniDocument::FindSection(std::string_view section) const {
  section = Trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::kSection && cp932::EqualsNoCase(lines_[i].section, section)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Compares the owning section stored in each value line, so values under a second header of the
// same name are found too; among duplicates the topmost wins.
int IniDocument::FindValue(std::string_view section, std::string_view name) const {
  section = Trim(section);
  name = Trim(name);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kValue && cp932::EqualsNoCase(line.section, section) &&
        cp932::EqualsNoCase(line.name, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string IniDocument::DefaultEnding() const {
  if (lines_.empty() || lines_.front().ending.empty()) return "\n";
  return lines_.front().ending;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view name) const {
  int index = FindValue(section, name);
  if (index < 0) return std::nullopt;
  return lines_[static_cast<std::size_t>(index)].value;
}

int IniDocument::LineNumber(std::string_view section, std::string_view name) const {
  return FindValue(section, name) + 1;
}

bool IniDocument::Set(std::string_view section, std::string_view name, std::string_view value) {
  section = Trim(section);
  name = Trim(name);
  // Everything is checked before lines_ is touched. The lengths are those of the written lines:
  // two brackets around the section, one '=' between name and value.
  if (HasControlBytes(section) || HasControlBytes(name) || HasControlBytes(value) ||
      cp932::Find(section, "]") != std::string_view::npos ||
      name.find('=') != std::string_view::npos ||
      (!name.empty() && (name.front() == '[' || StartsComment(name))) ||
      section.size() + 2 > kMaxLineLength || name.size() + 1 + value.size() > kMaxLineLength) {
    return false;
  }

  int existing = FindValue(section, name);
  if (existing >= 0) {
    Line& line = lines_[static_cast<std::size_t>(existing)];
    // The name keeps the file's spelling, while blanks around '=' go. The value is written as
    // given, outer blanks included, but stored trimmed, just as Parse would read it.
    line.raw = line.name + "=" + std::string(value);
    line.value = Trim(value);
    return true;
  }

  const std::string ending = DefaultEnding();

  Line valueLine;
  valueLine.raw = std::string(name) + "=" + std::string(value);
  valueLine.ending = ending;
  valueLine.kind = Line::kValue;
  valueLine.section = section;
  valueLine.name = name;
  valueLine.value = Trim(value);

  int header = FindSection(section);
  if (header < 0) {
    Line headerLine;
    headerLine.raw = "[" + std::string(section) + "]";
    headerLine.ending = ending;
    headerLine.kind = Line::kSection;
    headerLine.opensSection = true;
    headerLine.section = section;
    InsertLine(lines_.size(), std::move(headerLine));
    InsertLine(lines_.size(), std::move(valueLine));
    return true;
  }

  // After the section's last value, so trailing blank lines and comments
  // stay where they are.
  std::size_t insertAt = static_cast<std::size_t>(header) + 1;
  // With [a], x=1, a blank line and [b] at indexes 0 to 3, insertAt goes from 1 to 2 and stays
  // there, so the new line lands before the blank one. A broken header ends the section as well.
  for (std::size_t i = insertAt; i < lines_.size() && !lines_[i].opensSection; ++i) {
    if (lines_[i].kind == Line::kValue) insertAt = i + 1;
  }
  InsertLine(insertAt, std::move(valueLine));
  return true;
}

void IniDocument::InsertLine(std::size_t at, Line line) {
  // Only the last line may lack an ending; one that stops being last gets one.
  if (at == lines_.size() && !lines_.empty() && lines_.back().ending.empty()) {
    lines_.back().ending = line.ending;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool IniDocument::Remove(std::string_view section, std::string_view name) {
  bool removed = false;
  // Erasing only the first would bring a lower duplicate to light as the value; each erase also
  // shifts the indexes, so the search starts anew.
  for (int index = FindValue(section, name); index >= 0; index = FindValue(section, name)) {
    lines_.erase(lines_.begin() + index);
    removed = true;
  }
  return removed;
}

bool IniDocument::RemoveSection(std::string_view section) {
  bool removed = false;
  for (int header = FindSection(section); header >= 0; header = FindSection(section)) {
    auto first = lines_.begin() + header;
    // The block ends at the next header, even a broken one, so lines whose section is unknown
    // stay.
    auto last = first + 1;
    while (last != lines_.end() && !last->opensSection) ++last;
    lines_.erase(first, last);
    removed = true;
  }
  return removed;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Only the first copy of a section passes, so a repeated one is listed once, in its first
    // spelling.
    if (lines_[i].kind == Line::kSection && FindSection(lines_[i].section) == static_cast<int>(i)) {
      names.push_back(lines_[i].section);
    }
  }
  return names;
}

std::vector<std::string> IniDocument::ValueNames(std::string_view section) const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kValue && cp932::EqualsNoCase(line.section, Trim(section)) &&
        FindValue(section, line.name) == static_cast<int>(i)) {
      names.push_back(line.name);
    }
  }
  return names;
}

std::string IniDocument::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.raw;
    text += line.ending;
  }
  return text;
}

}  // namespace hx5
