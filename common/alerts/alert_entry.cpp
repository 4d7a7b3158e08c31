/*
 * Translates between the numeric classes of an alert definition and the words that stand for them
 * in the files and on display. Reading searches a table for the word and returns its index,
 * writing indexes the same table, and both use a fallback instead of reporting an error. The
 * functions share constant tables only, so they can be called from any thread.
 */
#include "common/alerts/alert_entry.h"

#include <array>

namespace hx5::alerts {

namespace {

// The position in each table is the enum value, so the words must stay in the order of the enums
// in the header.
constexpr std::array<const char*, 3> kCategoryWords{"OperationAlarm", "CommAlarm", "UPSAlarm"};
constexpr std::array<const char*, 4> kLevelWords{"Pending", "State", "Minor", "Major"};
constexpr std::array<const char*, 3> kKindWords{"Restoration", "Outbreak", "Notice"};
constexpr std::array<const char*, 4> kColourWords{"Gray", "Green", "Yellow", "Red"};
constexpr std::array<const char*, 3> kDisplayWords{"Icon", "Normal", "Anime"};
constexpr std::array<const char*, 4> kLevelTexts{"保留", "情報", "注意", "警報"};
constexpr std::array<const char*, 3> kKindTexts{"復旧", "発生", "通知"};

template <std::size_t N>
int FromWord(const std::array<const char*, N>& words, std::string_view word, int fallback) {
  // The first match gives the code. The comparison is case-sensitive, so "major" is not "Major"
  // and gets the fallback.
  for (std::size_t i = 0; i < N; ++i) {
    if (word == words[i]) return static_cast<int>(i);
  }
  return fallback;
}

template <std::size_t N>
const char* WordOf(const std::array<const char*, N>& words, int code, int fallback) {
  // The sign is tested before the cast, which would turn -1 into a huge index. The fallback itself
  // must lie inside the table.
  if (code >= 0 && static_cast<std::size_t>(code) < N) return words[static_cast<std::size_t>(code)];
  return words[static_cast<std::size_t>(fallback)];
}

}  // namespace

int CategoryFromWord(std::string_view word) { return FromWord(kCategoryWords, word, kOperationAlarm); }
int LevelFromWord(std::string_view word) { return FromWord(kLevelWords, word, kPending); }
int KindFromWord(std::string_view word) { return FromWord(kKindWords, word, kNotice); }
int ColourFromWord(std::string_view word) { return FromWord(kColourWords, word, kGray); }
int DisplayFromWord(std::string_view word) { return FromWord(kDisplayWords, word, kNormal); }

const char* CategoryWord(int category) { return WordOf(kCategoryWords, category, kOperationAlarm); }
const char* LevelWord(int level) { return WordOf(kLevelWords, level, kPending); }
const char* KindWord(int kind) { return WordOf(kKindWords, kind, kNotice); }
// Colour is the one class whose fallbacks differ: an unknown word is read as gray, but an unknown
// number such as 7 is written as "Red".
const char* ColourWord(int colour) { return WordOf(kColourWords, colour, kRed); }
const char* DisplayWord(int display) { return WordOf(kDisplayWords, display, kNormal); }

const char* LevelText(int level) {
  // The limits here and in KindText are the table sizes and must change with them.
  return level >= 0 && level < 4 ? kLevelTexts[static_cast<std::size_t>(level)] : "";
}
const char* KindText(int kind) {
  return kind >= 0 && kind < 3 ? kKindTexts[static_cast<std::size_t>(kind)] : "";
}

}  // namespace hx5::alerts
