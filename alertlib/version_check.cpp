// Whether a peer is new enough to be managed, judged from its version text
// ("<product word> Ver <major>.<minor>", as the service builds it).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "alertlib/hxaact.h"
#include "platform/cp932.h"

namespace {

// Peers send these texts in fixed fields; nothing at or past this position
// is ever read, so an unterminated field cannot lead us astray.
constexpr std::size_t kReadLimit = 49;
// Major and minor are taken into work fields of this size (15 characters
// and NUL); longer digit runs are cut.
constexpr std::size_t kWorkFieldSize = 16;

struct Version {
  long long major = 0;
  long long minor = 0;
};

// The text as far as it may be read; a null pointer is an empty text.
std::string_view BoundedText(const char* text) {
  if (text == nullptr) return {};
  return {text, hx5::cp932::FieldLength(text, kReadLimit)};
}

bool BeginsWith(std::string_view text, std::string_view word) { return text.starts_with(word); }

// Matches only at character boundaries: a trail byte never starts a word.
bool Contains(std::string_view text, std::string_view word) {
  return hx5::cp932::Find(text, word) != std::string_view::npos;
}

long long NumberOf(std::string_view part) {
  char field[kWorkFieldSize] = {};
  part = part.substr(0, kWorkFieldSize - 1);
  std::memcpy(field, part.data(), part.size());
  return std::strtoll(field, nullptr, 10);  // 15 digits cannot overflow
}

// Major from a fixed position up to the next '.', minor after it up to the
// following '.'. A text that ends before the position gives 0.0.
Version VersionAt(std::string_view text, std::size_t majorPosition) {
  Version version;
  if (majorPosition >= text.size()) return version;
  std::string_view rest = text.substr(majorPosition);
  const std::size_t dot = rest.find('.');
  version.major = NumberOf(rest.substr(0, dot));
  if (dot != std::string_view::npos) {
    rest = rest.substr(dot + 1);
    version.minor = NumberOf(rest.substr(0, rest.find('.')));
  }
  return version;
}

bool IsAtLeast(Version version, long long major, long long minor) {
  return version.major > major || (version.major == major && version.minor >= minor);
}

}  // namespace

extern "C" HXAACT_EXPORT bool D_cm_UGManageVerCheck(const char* rawText) {
  const std::string_view text = BoundedText(rawText);
  if (BeginsWith(text, "RORIzaduva")) return true;
  // Monitoring services before 2.15 cannot be managed.
  if (Contains(text, "ZEDude")) return IsAtLeast(VersionAt(text, 11), 2, 15);
  // Cards before 3.1 cannot be managed; their major is read at position 16.
  if (Contains(text, "Q-VM-LTB")) return IsAtLeast(VersionAt(text, 16), 3, 1);
  return !Contains(text, "NAC");
}

extern "C" HXAACT_EXPORT bool D_cm_UDManageVerCheck(const char* rawText) {
  const std::string_view text = BoundedText(rawText);
  if (BeginsWith(text, "RARUdirevUrovezo")) return true;
  if (!Contains(text, "DADizezedad")) return false;
  return IsAtLeast(VersionAt(text, 16), 2, 15);
}
