#include "platform/private_profile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cp932.h"
#include "platform/file_store.h"
#include "platform/ini_document.h"

namespace hx5 {

namespace {

// The file's document; nullopt when it exists but cannot be read. A missing
// file is an empty document.
std::optional<IniDocument> Load(const std::string& file) {
  std::string text;
  filestore::Status status = filestore::ReadAll(file, &text);
  if (status == filestore::Status::kOk) return IniDocument::Parse(text);
  if (status == filestore::Status::kFileNotFound || status == filestore::Status::kPathNotFound) {
    return IniDocument();
  }
  return std::nullopt;
}

std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

// Each name NUL-ended and one more NUL at the end; a name that does not fit
// is cut at a character boundary and ends the list.
std::uint32_t CopyList(const std::vector<std::string>& names, char* out, std::uint32_t size) {
  const std::size_t limit = size - 1;  // room for the closing NUL
  std::size_t pos = 0;
  for (const std::string& name : names) {
    if (name.empty()) continue;  // would read as the end of the list
    if (pos + name.size() + 1 <= limit) {
      std::memcpy(out + pos, name.data(), name.size());
      pos += name.size();
      out[pos++] = '\0';
      continue;
    }
    if (limit - pos >= 2) {
      std::size_t length = cp932::CutLength(name, limit - pos - 1);
      if (length > 0) {
        std::memcpy(out + pos, name.data(), length);
        pos += length;
        out[pos++] = '\0';
      }
    }
    break;
  }
  out[pos] = '\0';
  if (pos == 0 && size >= 2) out[1] = '\0';
  return static_cast<std::uint32_t>(pos);
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* name, const char* def,
                                      char* out, std::uint32_t size, const std::string& file) {
  if (out == nullptr || size == 0) return 0;
  IniDocument document = Load(file).value_or(IniDocument());
  if (section == nullptr) return CopyList(document.SectionNames(), out, size);
  if (name == nullptr) return CopyList(document.ValueNames(section), out, size);

  std::optional<std::string> value = document.Get(section, name);
  std::string_view text = value ? Unquoted(*value) : std::string_view(def ? def : "");
  cp932::CopyToField(out, size, text);
  return static_cast<std::uint32_t>(cp932::FieldLength(out, size));
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* name, int def,
                                   const std::string& file) {
  char buffer[64];
  if (section == nullptr || name == nullptr ||
      GetPrivateProfileString(section, name, "", buffer, sizeof buffer, file) == 0) {
    return static_cast<std::uint32_t>(def);
  }
  std::string_view text = buffer;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits past the range of 32 bits stay at the largest value.
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(c - '0'),
                                     std::numeric_limits<std::uint32_t>::max());
  }
  auto result = static_cast<std::uint32_t>(number);
  return negative ? 0u - result : result;
}

bool WritePrivateProfileString(const char* section, const char* name, const char* value,
                               const std::string& file) {
  if (section == nullptr) return false;
  // A file that exists but cannot be read is never overwritten.
  std::optional<IniDocument> document = Load(file);
  if (!document) return false;

  bool changed;
  if (name == nullptr) {
    changed = document->RemoveSection(section);
  } else if (value == nullptr) {
    changed = document->Remove(section, name);
  } else {
    std::optional<std::string> old = document->Get(section, name);
    if (!document->Set(section, name, value)) return false;
    changed = !old || *old != value;
  }
  if (!changed) return true;

  std::string text = document->Text();
  return filestore::Rewrite(file, text.data(), text.size()) == filestore::Status::kOk;
}

}  // namespace hx5
