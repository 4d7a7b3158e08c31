/*
 * Reads and writes alert definitions, which are spread over one main file and four action files
 * joined by event code. ReadAlertFiles builds the entries from the main file, then adds the
 * command, email, modem and broadcast settings, and hands the result over only if all five files
 * could be read. WriteAlertFiles takes the reverse path and writes the files in the same order.
 * FilePathsOf supplies the set of paths for both. Bad lines are skipped and reported, while an
 * unreadable file makes the whole read fail.
 */
#include "common/alerts/alert_files.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/alerts/text_lines.h"
#include "common/field_tokenizer.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/diag_log_once.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/write_failures.h"

namespace hx5::alerts {

namespace {

namespace fs = hx5::filestore;

// The prefix keeps this message apart from the one in TellUndefinedEvents, which uses the bare
// path as its key. Otherwise a successful read here would forget that message and it would be
// logged at every reload.
bool ReadWholeFile(const std::string& path, std::string& contents) {
  // Told once while it stays unreadable: the start-up, the event action
  // and every reload read the same files.
  const std::string subject = "unreadable " + path;
  const fs::Status status = fs::ReadAll(NativePath(path), &contents);
  if (status == fs::Status::kOk) {
    ForgetDiagLogOnce(subject);
    return true;
  }
  DiagLogOncef(Severity::kError, subject, "alert file %s cannot be read (%s); it is left as it is", path.c_str(),
               fs::StatusText(status));
  return false;
}

// A field that is a decimal event code 0-1023.
std::optional<std::uint16_t> EventCodeOf(std::string_view field) {
  // The length limit keeps the sum from overflowing. "0045" is accepted as 45; a sign or a blank
  // makes the field invalid.
  if (field.empty() || field.size() > 6) return std::nullopt;
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (!IsEventCode(value)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Clamps instead of letting the cast wrap: 70000 becomes 65535, not 4464, and a negative number
// becomes 0.
std::uint16_t ToU16(long value) {
  if (value < 0) return 0;
  return value > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(value);
}

// Splits every line of path with the fields separator ",": lines with
// the expected field counts and a valid code go to take.
bool ReadLines(const std::string& path, int fieldsLow, int fieldsHigh,
               const std::function<void(std::uint16_t, const CHx5mFieldTokenizer&)>& take,
               std::size_t* fileBytes = nullptr) {
  // The result is false only when the file cannot be read. A file whose lines were all skipped
  // still gives true, which is why the main file needs its own check for an empty result.
  std::string contents;
  if (!ReadWholeFile(path, contents)) return false;
  if (fileBytes != nullptr) *fileBytes = contents.size();
  BadLineReport report(path);
  // Tabs do not separate fields here, unlike in the alarm map, so a text may contain them.
  CHx5mFieldTokenizer tokenizer(",\n");
  ForEachLine(contents, false, [&](int number, std::string_view line) {
    const int count = tokenizer.Split(line);
    if (count < fieldsLow || count > fieldsHigh) {
      report.Skip(number, "wrong field count");
      return;
    }
    const std::optional<std::uint16_t> code = EventCodeOf(tokenizer.GetAt(0));
    if (!code) {
      report.Skip(number, "event code is not a number 0-1023");
      return;
    }
    take(*code, tokenizer);
  });
  return true;
}

// A main file that defines no event (empty, or not one whole line) is
// damaged: the service still raises every event, with the default text
// and no action. Said once until the file defines events again.
void TellUndefinedEvents(const std::string& path, std::size_t fileBytes, bool noneDefined) {
  // Forgetting the message once events are defined lets it be logged again if the file is damaged
  // later.
  if (!noneDefined) {
    ForgetDiagLogOnce(path);
    return;
  }
  DiagLogOncef(Severity::kError, path,
               "alert file %s %s: no event is defined, so events are raised with the default "
               "text and without alert actions; the file is left as it is",
               path.c_str(), fileBytes == 0 ? "is empty" : "holds no valid definition line");
}

CHx5mAlertEntry MainEntry(std::uint16_t code, const CHx5mFieldTokenizer& t) {
  // Fields 6 to 9 hold the action words and are not read. An action is switched on by a line in
  // its own file, so the flags stay 0 here.
  CHx5mAlertEntry entry;
  entry.eventCode = code;
  entry.category = CategoryFromWord(t.GetText(1));
  entry.level = static_cast<std::uint16_t>(LevelFromWord(t.GetText(2)));
  entry.kind = static_cast<std::uint16_t>(KindFromWord(t.GetText(3)));
  entry.colour = ColourFromWord(t.GetText(4));
  entry.messageText = t.GetAt(5);
  entry.delay = ToU16(t.GetLong(10));
  entry.display = static_cast<std::uint16_t>(DisplayFromWord(t.GetText(11)));
  // ReadLines admits 12 or 13 fields, and the last one is optional. Without it the name is made
  // from the code, so event 45 gets "HXANTLOG_0045".
  if (t.GetCount() == 13) {
    entry.ntLogName = t.GetAt(12);
  } else {
    char name[32];
    std::snprintf(name, sizeof name, "HXANTLOG_%04u", static_cast<unsigned>(code));
    entry.ntLogName = name;
  }
  return entry;
}

std::string Number(long value) { return std::to_string(value); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Each line of one file, for the entries whose predicate holds.
std::string FileText(const AlertEntryMap& entries, const std::function<bool(const CHx5mAlertEntry&)>& wanted,
                     const std::function<std::string(const CHx5mAlertEntry&)>& line) {
  // When no entry is wanted the text is empty and the file is written empty, which removes the
  // action lines of an earlier save.
  std::string text;
  for (const auto& [code, entry] : entries) {
    if (wanted(entry)) text += line(entry) + "\n";
  }
  return text;
}

std::string MainLine(const CHx5mAlertEntry& e) {
  // The order must match the positions MainEntry reads: text at 5, delay at 10, display at 11, log
  // name at 12. With the code in front this makes 13 fields.
  std::string line = Number(e.eventCode);
  for (const std::string& field :
       {std::string(CategoryWord(e.category)), std::string(LevelWord(e.level)), std::string(KindWord(e.kind)),
        std::string(ColourWord(e.colour)), MainFileMessageText(e.messageText),
        std::string(e.commandFlag != 0 ? "Command" : "Non"), std::string(e.emailFlag != 0 ? "Email" : "Non"),
        std::string(e.modemFlag != 0 ? "Modem" : "Non"), std::string(e.broadcastFlag != 0 ? "Broadcast" : "Non"),
        Number(e.delay), std::string(DisplayWord(e.display)), e.ntLogName}) {
    line += "," + field;
  }
  return line;
}

bool WriteFile(const std::string& path, const std::string& text) {
  // The outcome is noted under the native path, and the noted result is what the caller gets.
  const std::string native = NativePath(path);
  return fs::NoteWriteOutcome(native, fs::Rewrite(native, text.data(), text.size()));
}

}  // namespace

std::optional<AlertFilePaths> FilePathsOf(int variant) {
  namespace f = hx5::files;
  const char* main = nullptr;
  bool definition = false;
  // Only the main file differs between the plain and the type 3 variants. Both customisation
  // variants therefore share one set of action files, and both definition variants share the
  // other, so saving one changes the actions of its counterpart.
  switch (variant) {
    case kCustomisation: main = f::kAlertMainCustom; break;
    case kDefinition: main = f::kAlertMainDefinition, definition = true; break;
    case kCustomisationType3: main = f::kAlertMainCustomType3; break;
    case kDefinitionType3: main = f::kAlertMainDefinitionType3, definition = true; break;
    default: return std::nullopt;
  }
  const std::string folder = GetProgramFolder();
  AlertFilePaths paths;
  paths.main = folder + main;
  paths.command = folder + (definition ? f::kAlertCommandDefinition : f::kAlertCommandCustom);
  paths.email = folder + (definition ? f::kAlertEmailDefinition : f::kAlertEmailCustom);
  paths.modem = folder + (definition ? f::kAlertModemDefinition : f::kAlertModemCustom);
  paths.broadcast = folder + (definition ? f::kAlertBroadcastDefinition : f::kAlertBroadcastCustom);
  return paths;
}

int ParsePortText(std::string_view text) {
  std::string rest(text);
  // Every "COM" is removed, and since each pass shortens the text the loop ends. "COM3" and "3"
  // both give 3; a text without a leading number gives 0.
  for (std::size_t at; (at = rest.find("COM")) != std::string::npos;) rest.erase(at, 3);
  const long value = std::atol(rest.c_str());
  if (value < 0) return 0;
  return value > 0xFFFF ? 0xFFFF : static_cast<int>(value);
}

std::string MainFileMessageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A double-byte character is copied whole, so its second byte is never tested as a character
    // of its own. A lead byte at the very end has no partner and is copied alone.
    if (cp932::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == ',') {
      // The main file writes this text without quotes, so a plain comma would add a field: 14
      // instead of 13, and the line would be skipped at the next read. The full-width form keeps
      // the look of the text.
      out += "，";
    } else if (c == '"') {
      out += "＂";
    } else if (c == '\r' || c == '\n') {
      // A line break would cut the definition in two. A CR LF pair becomes two spaces.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool ReadAlertFiles(const AlertFilePaths& paths, AlertEntryMap& entries, std::vector<std::string>* unreadable) {
  // Every file is tried, so each one that cannot be read is told, in a line
  // of its own and in the caller's list.
  bool whole = true;
  const auto note = [&](bool read, const std::string& path) {
    if (read) return;
    whole = false;
    if (unreadable != nullptr) unreadable->push_back(path);
  };
  // Everything is gathered here, so the caller's entries stay as they were if any file fails.
  AlertEntryMap read;
  std::size_t mainBytes = 0;
  // The main file has to come first, because action lines attach only to entries that already
  // exist. If a code appears twice, the later line replaces the whole entry.
  const bool mainRead = ReadLines(
      paths.main, 12, 13, [&](std::uint16_t code, const CHx5mFieldTokenizer& t) { read[code] = MainEntry(code, t); },
      &mainBytes);
  note(mainRead, paths.main);
  // Skipped for an unreadable file, which has its own message. A readable file without definitions
  // is not a failure, and the caller then gets an empty map.
  if (mainRead) TellUndefinedEvents(paths.main, mainBytes, read.empty());
  // Action lines of codes the main file does not define are ignored.
  const auto defined = [&](std::uint16_t code) {
    const auto found = read.find(code);
    return found == read.end() ? nullptr : &found->second;
  };
  note(ReadLines(paths.command, 2, 2,
                 [&](std::uint16_t code, const CHx5mFieldTokenizer& t) {
                   // The presence of a line is what switches the action on, even with an empty
                   // setting. For a repeated code the last line counts.
                   if (CHx5mAlertEntry* e = defined(code)) e->commandFlag = 1, e->commandLine = t.GetAt(1);
                 }),
       paths.command);
  note(ReadLines(paths.email, 2, 2,
                 [&](std::uint16_t code, const CHx5mFieldTokenizer& t) {
                   if (CHx5mAlertEntry* e = defined(code)) e->emailFlag = 1, e->emailSetting = t.GetAt(1);
                 }),
       paths.email);
  note(ReadLines(paths.modem, 3, 3,
                 [&](std::uint16_t code, const CHx5mFieldTokenizer& t) {
                   if (CHx5mAlertEntry* e = defined(code)) {
                     e->modemFlag = 1;
                     e->modemPort = ParsePortText(t.GetText(1));
                     e->modemText = t.GetAt(2);
                   }
                 }),
       paths.modem);
  note(ReadLines(paths.broadcast, 3, 3,
                 [&](std::uint16_t code, const CHx5mFieldTokenizer& t) {
                   if (CHx5mAlertEntry* e = defined(code)) {
                     e->broadcastFlag = 1;
                     // The mode is taken as a plain number without clamping, unlike the port
                     // above.
                     e->broadcastMode = static_cast<int>(t.GetLong(1));
                     e->broadcastTarget = t.GetAt(2);
                   }
                 }),
       paths.broadcast);
  if (!whole) return false;
  entries = std::move(read);
  return true;
}

bool WriteAlertFiles(const AlertFilePaths& paths, const AlertEntryMap& entries) {
  const auto all = [](const CHx5mAlertEntry&) { return true; };
  // -1, the mark for none, is written as 0 and so comes back as 0 after a reload.
  const auto port = [](int value) { return Number(value < 0 ? 0 : value); };
  // The first failure stops the chain: the files before it are already rewritten and those after
  // it keep their old contents, so false can leave a mixed set on disk.
  return WriteFile(paths.main, FileText(entries, all, MainLine)) &&
         WriteFile(paths.command,
                   FileText(
                       entries, [](const CHx5mAlertEntry& e) { return e.commandFlag != 0; },
                       [](const CHx5mAlertEntry& e) { return Number(e.eventCode) + "," + Quoted(e.commandLine); })) &&
         WriteFile(paths.email,
                   FileText(
                       entries, [](const CHx5mAlertEntry& e) { return e.emailFlag != 0; },
                       [](const CHx5mAlertEntry& e) { return Number(e.eventCode) + "," + Quoted(e.emailSetting); })) &&
         WriteFile(paths.modem, FileText(
                                    entries, [](const CHx5mAlertEntry& e) { return e.modemFlag != 0; },
                                    [&](const CHx5mAlertEntry& e) {
                                      // ParsePortText takes the "COM" off again when reading.
                                      return Number(e.eventCode) + ",COM" + port(e.modemPort) + "," +
                                             Quoted(e.modemText);
                                    })) &&
         WriteFile(paths.broadcast, FileText(
                                        entries, [](const CHx5mAlertEntry& e) { return e.broadcastFlag != 0; },
                                        [&](const CHx5mAlertEntry& e) {
                                          return Number(e.eventCode) + "," + port(e.broadcastMode) + "," +
                                                 Quoted(e.broadcastTarget);
                                        }));
}

}  // namespace hx5::alerts
