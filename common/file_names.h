// The one place where the names of the product's files and folders in the
// program folder are spelled. Lookups of existing files match without
// case, so the spelling here is what new files get. Header only: the
// library includes it too.
#pragma once

namespace hx5::files {

inline constexpr char kMemberSettings[] = "Membercnt.cfg";
// Configuration record of the service.
inline constexpr char kConfigRecord[] = "HX5Status.CFG";
// Window rules of the application close: windows it leaves open.
inline constexpr char kWindowRules[] = "HX5Status.TTL";
// Segment schedule of the service.
inline constexpr char kSegmentData[] = "HX5SEG.DAT";

// Sequence settings logs: "<yyyymm>" followed by one of the three names.
inline constexpr char kSettingsLogFolder[] = "SETLOG";
inline constexpr char kSettingsLogShutdownName[] = "SDR.log";
inline constexpr char kSettingsLogPowerFailureName[] = "PWF.log";
inline constexpr char kSettingsLogScheduleName[] = "SCH.log";

// Shutdown history: one file a month ("%4d%02d": year and month).
inline constexpr char kShutdownHistoryFolder[] = "SHUTDOWN";
inline constexpr char kShutdownHistoryFormat[] = "%4d%02d_sh.log";

// Power-log folder; the priority log lies in it as "<yyyymm>pr.log"
// ("PRI" in place of the month when the local time cannot be formed).
inline constexpr char kPowerLogFolder[] = "PWRLOG";
inline constexpr char kPriorityLogFormat[] = "%spr.log";
inline constexpr char kPriorityLogNoMonth[] = "PRI";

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

// Data records of the service.
inline constexpr char kDeviceTable[] = "HX5OBJ.DAT";
inline constexpr char kGroupRecord[] = "HX5GROUP.DAT";
inline constexpr char kModelRecord[] = "HX5Status.MFG";
inline constexpr char kRecycleInfo[] = "HX5RCYCL.DAT";
inline constexpr char kSelfTestFolder[] = "SELFTEST";  // inside kSettingsLogFolder
inline constexpr char kSelfTestLog[] = "HX5SELF.DAT";

}  // namespace hx5::files
