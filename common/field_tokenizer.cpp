/*
 * Splits a line in one pass over its bytes and stores the fields for the getters until the next
 * Split. Quotes and two-byte characters are tracked along the way, so that only a genuine
 * separator ends a field.
 */
#include "common/field_tokenizer.h"

#include <cstdlib>
#include <utility>

#include "platform/cp932.h"

namespace {

constexpr char kWhiteSpace[] = " \t\r\n";

std::string Trimmed(std::string field) {
  const std::size_t first = field.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  // Trail bytes of two-byte characters are 0x40 and above, so no white space
  // byte can be the second half of a character.
  const std::size_t last = field.find_last_not_of(kWhiteSpace);
  return field.substr(first, last - first + 1);
}

}  // namespace

CHx5mFieldTokenizer::CHx5mFieldTokenizer(std::string_view separators)
    : separators_(separators) {
  UpdateBlankMode();
}

void CHx5mFieldTokenizer::UpdateBlankMode() {
  blankMode_ = separators_.find(' ') != std::string::npos;
  trim_ = true;
}

// Trimming also reaches quoted text: a field written as " a " in quotes is stored as "a".
void CHx5mFieldTokenizer::StoreField(std::string field) {
  fields_.push_back(trim_ ? Trimmed(std::move(field)) : std::move(field));
}

int CHx5mFieldTokenizer::Split(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  fields_.clear();
  std::string field;
  bool inQuotes = false;
  bool trailPending = false;
  bool quoted = false;

  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Must be tested first: the second byte of a two-byte character can equal an ASCII sign such
    // as "|".
    if (trailPending) {
      trailPending = false;
      field += c;
    } else if (hx5::cp932::IsLeadByte(static_cast<unsigned char>(c))) {
      trailPending = true;
      field += c;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      quoted = true;
    } else if (inQuotes) {
      field += c;
    } else if (blankMode_ && c == ' ') {
      // Blanks never make empty fields, unlike other separators: "a,,b" split at commas has three
      // fields.
      if (!field.empty()) StoreField(std::move(field));
      field.clear();
      while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
      quoted = false;
    } else if (separators_.find(c) != std::string::npos) {
      StoreField(std::move(field));
      field.clear();
      quoted = false;
    } else {
      field += c;
    }
  }
  // An empty last field counts only when quoted: "a,b," gives two fields, but with "" after the
  // last comma there are three.
  if (!field.empty() || quoted) StoreField(std::move(field));
  return GetCount();
}

std::string CHx5mFieldTokenizer::GetAt(int i) const { return GetText(i); }

// The pointer is valid only until the next Split.
const char* CHx5mFieldTokenizer::GetText(int i) const {
  if (i < 0 || i >= GetCount()) return "";
  return fields_[static_cast<std::size_t>(i)].c_str();
}

long CHx5mFieldTokenizer::GetLong(int i) const { return std::atol(GetText(i)); }

double CHx5mFieldTokenizer::GetDouble(int i) const { return std::atof(GetText(i)); }
