#include "platform/cp932.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hx5::cp932 {

namespace {

bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Bytes of the character starting at pos. A lead byte without a valid trail
// byte stands alone, so a broken pair never swallows a line break or a NUL.
std::size_t CharLength(std::string_view text, std::size_t pos) {
  if (IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() &&
      IsTrailByte(static_cast<unsigned char>(text[pos + 1]))) {
    return 2;
  }
  return 1;
}

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// True when needle occurs at text[pos] and both start and end on character
// boundaries of text (pos must be one). ASCII letters fold when asked;
// two-byte characters always compare byte for byte.
bool MatchesAt(std::string_view text, std::size_t pos, std::string_view needle, bool foldCase) {
  std::size_t t = pos, n = 0;
  while (n < needle.size()) {
    if (t >= text.size()) return false;
    std::size_t length = CharLength(text, t);
    if (length != CharLength(needle, n)) return false;
    if (length == 1) {
      auto a = static_cast<unsigned char>(text[t]), b = static_cast<unsigned char>(needle[n]);
      if (foldCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
    } else if (text.compare(t, 2, needle.substr(n, 2)) != 0) {
      return false;
    }
    t += length;
    n += length;
  }
  return true;
}

// A copy in which only single-byte ASCII letters are folded. (std::string
// compares bytes as unsigned, so two-byte characters sort after ASCII.)
std::string Folded(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = CharLength(text, pos);
    for (std::size_t i = 0; i < length; ++i) {
      auto c = static_cast<unsigned char>(text[pos + i]);
      out.push_back(static_cast<char>(length == 1 ? FoldAscii(c) : c));
    }
    pos += length;
  }
  return out;
}

std::size_t FindAt(std::string_view text, std::string_view needle, std::size_t from, bool foldCase) {
  // Walk from the start: only there are the character boundaries known.
  for (std::size_t pos = 0;; pos += CharLength(text, pos)) {
    if (pos >= from && MatchesAt(text, pos, needle, foldCase)) return pos;
    if (pos >= text.size()) return std::string_view::npos;
  }
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts in; whenever iconv stops at something it cannot take,
  // replacement is written and skip(rest) input bytes are passed over.
  template <typename Skip>
  std::string Run(std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    char buffer[1024];
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t result = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      if (result != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ (not convertible) or EINVAL (cut off at the end).
      std::size_t count = std::min(inLeft, std::max<std::size_t>(1, skip(std::string_view(inPtr, inLeft))));
      out.append(replacement);
      inPtr += count;
      inLeft -= count;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::size_t SkipCp932(std::string_view rest) { return CharLength(rest, 0); }

std::size_t SkipUtf8(std::string_view rest) {
  auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  if (lead >= 0xF5) length = 1;
  length = std::min(length, rest.size());  // cut off at the end: one '?'
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

std::size_t SkipUtf16(std::string_view rest) {
  if (rest.size() < 4) return 2;
  unsigned first = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8;
  unsigned second = static_cast<unsigned char>(rest[2]) | static_cast<unsigned char>(rest[3]) << 8;
  bool pair = first >= 0xD800 && first < 0xDC00 && second >= 0xDC00 && second < 0xE000;
  return pair ? 4 : 2;
}

// Without a converter only ASCII is carried over.
std::string AsciiOnly(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

std::string_view Utf16Bytes(std::u16string_view text, std::string& storage) {
  storage.clear();
  for (char16_t unit : text) {
    storage.push_back(static_cast<char>(unit & 0xFF));
    storage.push_back(static_cast<char>(unit >> 8));
  }
  return storage;
}

}  // namespace

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::string ToUtf8(std::string_view text) {
  Converter converter("UTF-8", "CP932");
  if (!converter.ok()) return AsciiOnly(text);
  return converter.Run(text, "?", SkipCp932);
}

std::string FromUtf8(std::string_view utf8) {
  Converter converter("CP932", "UTF-8");
  if (!converter.ok()) return AsciiOnly(utf8);
  return converter.Run(utf8, "?", SkipUtf8);
}

std::u16string ToUtf16(std::string_view text) {
  Converter converter("UTF-16LE", "CP932");
  std::u16string out;
  if (!converter.ok()) {
    for (char c : AsciiOnly(text)) out.push_back(static_cast<char16_t>(c));
    return out;
  }
  std::string bytes = converter.Run(text, std::string_view("?\0", 2), SkipCp932);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

std::string FromUtf16(std::u16string_view utf16) {
  std::string storage;
  Converter converter("CP932", "UTF-16LE");
  if (!converter.ok()) {
    std::string out;
    for (char16_t unit : utf16) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
  }
  return converter.Run(Utf16Bytes(utf16, storage), "?", SkipUtf16);
}

std::size_t CutLength(std::string_view text, std::size_t maxBytes) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = CharLength(text, pos);
    if (pos + length > maxBytes) break;
    pos += length;
  }
  return pos;
}

std::string Cut(std::string_view text, std::size_t maxBytes) {
  return std::string(text.substr(0, CutLength(text, maxBytes)));
}

void CopyToField(char* field, std::size_t fieldSize, std::string_view text) {
  if (field == nullptr || fieldSize == 0) return;
  std::size_t length = CutLength(text, fieldSize - 1);
  std::memcpy(field, text.data(), length);
  // The rest is cleared so that no stale bytes travel with the field.
  std::memset(field + length, 0, fieldSize - length);
}

std::size_t FieldLength(const char* field, std::size_t fieldSize) {
  return field == nullptr ? 0 : strnlen(field, fieldSize);
}

std::size_t Find(std::string_view text, std::string_view needle, std::size_t from) {
  return FindAt(text, needle, from, false);
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  return FindAt(text, needle, from, true);
}

int CompareNoCase(std::string_view a, std::string_view b) {
  int result = Folded(a).compare(Folded(b));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && MatchesAt(a, 0, b, true);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return MatchesAt(text, 0, prefix, true);
}

}  // namespace hx5::cp932
