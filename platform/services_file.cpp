/*
 * Looks up, sets and removes named ports in a services file, which is read afresh for each of
 * these calls; only the path is held between them. SplitLines cuts the text into lines with their
 * endings, and ParseLines makes one entry for each line at the same index. The edits depend on
 * that pairing: they find a line through its entry, change the line list and write it back whole.
 * Entries are never turned back into text, so comments, malformed lines and odd spacing elsewhere
 * survive an edit.
 */
#include "platform/services_file.h"

#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace hx5 {

namespace {

// In bytes, without the line ending. A longer line yields no entry, yet stays in the line list and
// is written back by an edit.
constexpr std::size_t kMaxLineLength = 4096;

struct Line {
  std::string text;    // without its ending
  std::string ending;  // "\n", "\r\n" or "" for a last line without one
};

// An empty name marks a line without an entry, since ParseLine sets the name only once the whole
// port/protocol word has passed.
struct Entry {
  std::string name;
  std::uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> aliases;

  // Aliases are left out here, so an edit matches an entry by its main name only, while LookupPort
  // accepts aliases too.
  bool Is(std::string_view otherName, std::string_view otherProtocol) const {
    return !name.empty() && cp932::EqualsNoCase(name, otherName) &&
           cp932::EqualsNoCase(protocol, otherProtocol);
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    // A plain char may be signed, and bytes from 0x80 up would then count as below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// A word that can stand in a line: no blanks, no comment sign, no control
// bytes.
bool IsWord(std::string_view word) {
  if (word.empty() || HasControlBytes(word)) return false;
  for (char c : word) {
    if (IsBlank(c) || c == '#') return false;
  }
  return true;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), ""});
      break;
    }
    // "a\r\nb" gives {"a", "\r\n"} and then {"b", ""}: for the first line end is 2 and textEnd 1,
    // so the ending takes 2 + 1 - 1 = 2 bytes.
    std::size_t textEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back({std::string(text.substr(start, textEnd - start)),
                     std::string(text.substr(textEnd, end + 1 - textEnd))});
    start = end + 1;
  }
  return lines;
}

// Why the line cannot be read, or nullptr; *entry is filled for an entry
// and left empty (no name) for a blank or comment line.
const char* ParseLine(std::string_view text, Entry* entry) {
  *entry = Entry();
  if (text.size() > kMaxLineLength) return "line too long";
  // SplitLines takes off a '\r' only in front of '\n', so a last line without a newline may still
  // end in one.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (HasControlBytes(text)) return "control bytes";
  text = text.substr(0, text.find('#'));  // '#' is never part of a two-byte character
  std::vector<std::string_view> words = Words(text);
  if (words.empty()) return nullptr;
  if (words.size() < 2) return "no port/protocol";

  std::string_view portAndProtocol = words[1];
  std::size_t slash = portAndProtocol.find('/');
  if (slash == std::string_view::npos) return "no '/' between port and protocol";
  std::string_view digits = portAndProtocol.substr(0, slash);
  // Five digits keep the sum at 99999 or less, so it cannot overflow; "70000" gets through here
  // and fails the range test below. Leading zeros count towards the five.
  if (digits.empty() || digits.size() > 5) return "bad port";
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "bad port";
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return "port out of range";
  if (slash + 1 == portAndProtocol.size()) return "no protocol";

  entry->name = words[0];
  entry->port = static_cast<std::uint16_t>(port);
  entry->protocol = portAndProtocol.substr(slash + 1);
  for (std::size_t i = 2; i < words.size(); ++i) entry->aliases.emplace_back(words[i]);
  return nullptr;
}

// The entries of the file's lines (empty for lines that hold none); bad
// lines are reported and hold none.
std::vector<Entry> ParseLines(const std::vector<Line>& lines, const std::string& path) {
  // Sized up front so that a bad line still has its empty entry and the indexes stay in step with
  // lines.
  std::vector<Entry> entries(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const char* problem = ParseLine(lines[i].text, &entries[i])) {
      DiagLogf(Severity::kError, "services file %s line %zu ignored: %s", path.c_str(), i + 1,
               problem);
    }
  }
  return entries;
}

// The lines of the file; a missing file has none. False (reported) when the
// file exists but cannot be read.
bool ReadLines(const std::string& path, std::vector<Line>* lines) {
  std::string text;
  filestore::Status status = filestore::ReadAll(path, &text);
  // A missing file counts as empty, so a first SetEntry can go on to the write, while a lookup
  // just finds nothing.
  if (status == filestore::Status::kFileNotFound || status == filestore::Status::kPathNotFound) {
    lines->clear();
    return true;
  }
  if (status != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "services file %s cannot be read: %s", path.c_str(),
             filestore::StatusText(status));
    return false;
  }
  *lines = SplitLines(text);
  return true;
}

bool WriteLines(const std::string& path, const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) text += line.text + line.ending;
  filestore::Status status = filestore::Rewrite(path, text.data(), text.size());
  if (status != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "services file %s cannot be written: %s", path.c_str(),
             filestore::StatusText(status));
    return false;
  }
  return true;
}

}  // namespace

std::string ServicesFile::DefaultPath() { return RootPath("etc/services"); }

ServicesFile::ServicesFile(std::string path) : path_(std::move(path)) {}

std::optional<std::uint16_t> ServicesFile::LookupPort(std::string_view name,
                                                      std::string_view protocol) const {
  std::vector<Line> lines;
  if (!ReadLines(path_, &lines)) return std::nullopt;
  for (const Entry& entry : ParseLines(lines, path_)) {
    if (entry.name.empty() || !cp932::EqualsNoCase(entry.protocol, protocol)) continue;
    if (cp932::EqualsNoCase(entry.name, name)) return entry.port;
    for (const std::string& alias : entry.aliases) {
      if (cp932::EqualsNoCase(alias, name)) return entry.port;
    }
  }
  return std::nullopt;
}

bool ServicesFile::SetEntry(std::string_view name, std::uint16_t port, std::string_view protocol,
                            const std::vector<std::string>& aliases) {
  // The words go into the line unquoted: a blank or '#' inside one would change how the line
  // parses, and a newline would split it.
  bool wordsOk = IsWord(name) && IsWord(protocol) && protocol.find('/') == std::string_view::npos;
  for (const std::string& alias : aliases) wordsOk = wordsOk && IsWord(alias);
  if (!wordsOk || port == 0) {
    DiagLogf(Severity::kError, "services file %s: entry \"%.*s\" %u/%.*s refused", path_.c_str(),
             static_cast<int>(name.size()), name.data(), static_cast<unsigned>(port),
             static_cast<int>(protocol.size()), protocol.data());
    return false;
  }

  std::vector<Line> lines;
  // An unreadable file ends the edit here; going on with an empty list would overwrite the entries
  // it holds.
  if (!ReadLines(path_, &lines)) return false;
  std::vector<Entry> entries = ParseLines(lines, path_);

  std::string text = std::string(name) + "\t" + std::to_string(port) + "/" + std::string(protocol);
  for (std::size_t i = 0; i < aliases.size(); ++i) text += (i == 0 ? "\t" : " ") + aliases[i];

  // Stops at the first match; without one, index ends equal to the line count, which selects the
  // append below.
  std::size_t index = 0;
  while (index < entries.size() && !entries[index].Is(name, protocol)) ++index;
  if (index < lines.size()) {
    lines[index].text = text;
  } else {
    // Without this the new entry would run on from an unterminated last line, as in "ssh
    // 22/tcpweb".
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = "\n";
    lines.push_back({text, "\n"});
  }
  return WriteLines(path_, lines);
}

bool ServicesFile::RemoveEntry(std::string_view name, std::string_view protocol) {
  std::vector<Line> lines;
  if (!ReadLines(path_, &lines)) return false;
  std::vector<Entry> entries = ParseLines(lines, path_);

  // Every copy goes, so that no later duplicate takes the removed one's place.
  std::vector<Line> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!entries[i].Is(name, protocol)) kept.push_back(std::move(lines[i]));
  }
  // Nothing matched, so the file is not written.
  if (kept.size() == lines.size()) return false;
  return WriteLines(path_, kept);
}

}  // namespace hx5
