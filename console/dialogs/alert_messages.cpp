#include "console/dialogs/alert_messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/diag_log_once.h"
#include "platform/locations.h"

namespace hx5console {

namespace {

constexpr std::size_t kLineBuffer = 1024;      // at most 1,023 characters a line
constexpr std::size_t kShortestLine = 60;      // counting its line end
constexpr std::size_t kLongestMessage = 254;
constexpr std::size_t kFieldsPerLine = 12;
constexpr char kFieldSeparators[] = ",\r\n\x1a";

std::uint8_t CautionOf(std::string_view colour) {
  if (colour == "Green") return kAlertGreen;
  if (colour == "Yellow") return kAlertYellow;
  if (colour == "Red") return kAlertRed;
  if (colour == "Gray") return kAlertGray;
  return kAlertGreen;
}

// Fields as the file's writer meant them: consecutive separators count as
// one, so an empty field never counts. None of the separators can be the
// second byte of a double-byte character.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(std::string_view(kFieldSeparators, sizeof kFieldSeparators - 1), at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find_first_of(std::string_view(kFieldSeparators, sizeof kFieldSeparators - 1), at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The line's length with its line end; the file has CR LF lines, and the
// CR counts as no character.
std::size_t CountedLength(std::string_view line) {
  if (line.size() >= 2 && line.ends_with("\r\n")) return line.size() - 1;
  return line.size();
}

// One line per cause for as long as the program runs, whatever alerts are
// asked for: the pages read a text for every row they show.
void TellOnce(const std::string& path, std::string_view cause, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TellOnce(const std::string& path, std::string_view cause, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string subject = path;
  subject += '|';
  subject += cause;
  hx5::DiagLogOnce(hx5::Severity::kWarning, subject, text);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Replaces the macros in one scan from the front: a replacement is never
// scanned again, so a name that itself holds "$MACHINE" stays as it is.
void ReplaceMacros(std::string& text, std::initializer_list<std::string_view> macros,
                   std::string_view value) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    if (text[at] == '$') {
      for (std::string_view macro : macros) {
        if (std::string_view(text).substr(at).starts_with(macro)) {
          result += value;
          at += macro.size();
          replaced = true;
          break;
        }
      }
    }
    if (replaced) continue;
    // A whole character at once, so a trail byte is never taken for '$'.
    const std::size_t length =
        hx5::cp932::IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
    result.append(text, at, length);
    at += length;
  }
  text.swap(result);
}

}  // namespace

std::uint8_t ReadAlertMsg(std::string& text, int alertNumber) {
  text.clear();
  if (alertNumber < 0 || alertNumber > kHighestAlertNumber) return kAlertNoMessage;

  const std::string path = hx5::NativePath(hx5::ProgramDir() + hx5::files::kAlertMainCustom);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    TellOnce(path, "open", "alert texts: %s cannot be read (%s); alerts are shown without text",
             path.c_str(), std::strerror(errno));
    return kAlertNoMessage;
  }

  char buffer[kLineBuffer];
  for (int lineNumber = 1; std::fgets(buffer, sizeof buffer, file.get()) != nullptr; ++lineNumber) {
    const std::string_view line(buffer);
    if (CountedLength(line) < kShortestLine) {
      TellOnce(path, "short", "alert texts: %s line %d is shorter than %zu characters; no alert text past it is read",
               path.c_str(), lineNumber, kShortestLine);
      return kAlertNoMessage;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 5) {
      TellOnce(path, "fields", "alert texts: %s line %d has fewer than 5 fields; no alert text past it is read",
               path.c_str(), lineNumber);
      return kAlertNoMessage;
    }
    const std::uint8_t caution = CautionOf(fields[4]);
    if (fields.size() < 6 || fields[5].size() > kLongestMessage) {
      TellOnce(path, "message", "alert texts: %s line %d has no message or one over %zu characters; no alert text past it is read",
               path.c_str(), lineNumber, kLongestMessage);
      return kAlertNoMessage;
    }
    if (fields.size() < kFieldsPerLine) {
      TellOnce(path, "numbers", "alert texts: %s line %d has fewer than %zu fields; no alert text past it is read",
               path.c_str(), lineNumber, kFieldsPerLine);
      return kAlertNoMessage;
    }
    if (std::atoi(std::string(fields[0]).c_str()) == alertNumber) {
      text.assign(fields[5]);
      return caution;
    }
  }
  return kAlertNoMessage;
}

void ExpandMachineMacro(std::string& text, const char* name) {
  if (name == nullptr) return;
  ReplaceMacros(text, {"$MACHINE", "$L-UPS"}, name);
}

void ExpandTimeMacros(std::string& text, int value) {
  ReplaceMacros(text, {"$MINUTES", "$SECOND", "$UNIT"}, std::to_string(value));
}

void ExpandSegmentMacro(std::string& text, int segment) {
  ReplaceMacros(text, {"$SEGMENT"}, segment == 0 ? std::string("全体") : std::to_string(segment));
}

void ExpandAlertVariable(std::string& text, int type, int value, const std::string& name) {
  const std::string number = std::to_string(value);
  switch (type) {
    case 1:
      ReplaceMacros(text, {"$MACHINE"}, name);
      break;
    case 2:
      ReplaceMacros(text, {"$MINUTES"}, number);
      break;
    case 3:
      ReplaceMacros(text, {"$SEGMENT"}, value == 0 ? std::string("全体") : number);
      break;
    case 4:
      ReplaceMacros(text, {"$SECOND"}, number);
      break;
    case 5:
      ReplaceMacros(text, {"$UNIT"}, number);
      break;
    case 6:
      ReplaceMacros(text, {"$L-UPS"}, name);
      break;
    default:
      break;
  }
}

}  // namespace hx5console
