// The "do not show this dialog again" choice, kept in the calling program's
// .ini beside the program's own settings:
//   [CHK_RESOURCE_DIALOG]
//   STAMP=2024/05/01 09:30:00
//   RESOURCE_SHOW_DIALOG=1
// The first line that begins with the key decides, wherever it stands.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace hx5ui {

struct CheckKind {
  std::string_view section;  // the whole section line
  std::string_view key;      // up to and including '='
};

inline constexpr CheckKind kResourceCheck{"[CHK_RESOURCE_DIALOG]", "RESOURCE_SHOW_DIALOG="};
inline constexpr CheckKind kBrowserCheck{"[CHK_IE_VERSION_DIALOG]", "IE_VERSION_SHOW_DIALOG="};

// True when the file tells to skip the check ('1' right after the key). A
// missing or unreadable file shows the dialog. Reads line by line and keeps
// only the start of each line, so any file size will do.
bool SettingsSaySkip(const std::string& path, const CheckKind& kind);

// "STAMP=%u/%02u/%02u %02u:%02u:%02u" of the given local time.
std::string StampLine(const std::tm& localTime);

// The file's text with the choice recorded: the first key line gets the
// new value and a fresh stamp line right before it (the stamp line there
// replaced, or one put in); without a key line the section, stamp and key
// lines are appended, after an empty line when the file existed. Every
// other byte stays; new lines end like the file's first line (CR LF when
// it has none).
std::string WithChoice(std::string_view text, bool fileExisted, const CheckKind& kind, bool hide,
                       std::string_view stampLine);

// Records the choice with the current local time, rewriting the file
// atomically. A file that cannot be read, or is too large to rewrite, is
// left as it is and the fault goes to the diagnostic log; false then.
bool RecordChoice(const std::string& path, const CheckKind& kind, bool hide);

}  // namespace hx5ui
