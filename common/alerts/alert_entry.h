// The alert definition of one event code, and the words the alert files
// use for its classes. Texts are Shift-JIS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hx5::alerts {

// Event codes 0-1023 can be defined.
inline constexpr int kEventCodeCount = 1024;
inline bool IsEventCode(long code) { return code >= 0 && code < kEventCodeCount; }

enum Category : int { kOperationAlarm = 0, kCommAlarm = 1, kUpsAlarm = 2 };
enum Level : int { kPending = 0, kState = 1, kMinor = 2, kMajor = 3 };
enum Kind : int { kRestoration = 0, kOutbreak = 1, kNotice = 2 };
enum Colour : int { kGray = 0, kGreen = 1, kYellow = 2, kRed = 3 };
enum Display : int { kIcon = 0, kNormal = 1, kAnime = 2 };

// Word -> code, the fallback when no word of the table matches (exact
// spelling).
int CategoryFromWord(std::string_view word);  // fallback kOperationAlarm
int LevelFromWord(std::string_view word);     // fallback kPending
int KindFromWord(std::string_view word);      // fallback kNotice
int ColourFromWord(std::string_view word);    // fallback kGray
int DisplayFromWord(std::string_view word);   // fallback kNormal

// Code -> word as the files are written; a code outside the table is
// written as the word of its fallback: category 0, level 0, kind 2,
// colour 3, display 1.
const char* CategoryWord(int category);
const char* LevelWord(int level);
const char* KindWord(int kind);
const char* ColourWord(int colour);
const char* DisplayWord(int display);

// The Japanese words shown for a level (保留, 情報, 注意, 警報) and a kind
// (復旧, 発生, 通知); "" outside the tables.
const char* LevelText(int level);
const char* KindText(int kind);

}  // namespace hx5::alerts

// One defined event code.
struct CHx5mAlertEntry {
  std::uint16_t eventCode = 0;
  int category = hx5::alerts::kOperationAlarm;
  std::uint16_t level = hx5::alerts::kPending;
  std::uint16_t kind = hx5::alerts::kNotice;
  int colour = hx5::alerts::kGray;
  std::uint16_t delay = 0;  // seconds between the event and its actions
  std::uint16_t display = hx5::alerts::kNormal;
  std::string messageText;  // may hold $-macros

  int commandFlag = 0;
  std::string commandLine;
  int emailFlag = 0;
  std::string emailSetting;  // "server sender recipients" pieces separated by ","
  int modemFlag = 0;
  int modemPort = -1;  // -1: none
  std::string modemText;
  int broadcastFlag = 0;
  int broadcastMode = -1;  // -1: none
  std::string broadcastTarget;

  std::string ntLogName;  // the event's event-log message name

  bool HasAnyAction() const {
    return commandFlag != 0 || emailFlag != 0 || modemFlag != 0 || broadcastFlag != 0;
  }
};
