// The one place where the names of the product's files and folders in the
// program folder are spelled. Lookups of existing files match without
// case, so the spelling here is what new files get. Header only: the
// library includes it too.
#pragma once

namespace hx5::files {

inline constexpr char kMemberSettings[] = "Membercnt.cfg";

// Communication-event log: folder, and the format texts of one set's files
// ("%s" the set letter, "%d" the generation).
inline constexpr char kIifLogFolder[] = "IIFLOG";
inline constexpr char kIifLogFormat[] = "VM%sNILOG%d.LOG";
inline constexpr char kIifLogTextFormat[] = "VM%sNILOG%d.TXT";
inline constexpr char kIifLogSettingsFormat[] = "VM%sNILOG.INF";

// Action logs of the alert actions, with their rewrite files, and the
// modem queue.
inline constexpr char kModemLog[] = "HXAModem.LOG";
inline constexpr char kModemLogRewrite[] = "HXAModem.TMP";
inline constexpr char kModemQueue[] = "HXAModem.DAT";
inline constexpr char kBcastLog[] = "HXABcast.LOG";
inline constexpr char kBcastLogRewrite[] = "HXABcast.TMP";
inline constexpr char kEmailLog[] = "HXAEMail.LOG";
inline constexpr char kEmailLogRewrite[] = "HXAEMail.TMP";
inline constexpr char kCommandLog[] = "HXACmnd.LOG";
inline constexpr char kCommandLogRewrite[] = "HXACmnd.TMP";

// Settings files of the window programs that run the library's checks.
inline constexpr char kConsoleSettings[] = "HX5Console.ini";
inline constexpr char kDomainConsoleSettings[] = "HXQConsole.ini";
inline constexpr char kWorkgroupConsoleSettings[] = "HXWConsole.ini";

}  // namespace hx5::files
