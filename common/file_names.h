// The one place where the names of the product's files and folders in the
// program folder are spelled. Lookups of existing files match without
// case, so the spelling here is what new files get. Header only: the
// library includes it too.
#pragma once

namespace hx5::files {

inline constexpr char kMemberSettings[] = "Membercnt.cfg";
// How a member's controller list was brought in line with its settings.
inline constexpr char kControllerLogFolder[] = "CONTROLLER";
inline constexpr char kControllerLog[] = "Controller.log";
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
// The console's control and batch-setting logs, folders of
// kSettingsLogFolder holding one CSV file a month ("%04d%02d": year and
// month), which the pages open with the desktop's program: shutdown and
// reboot, self-test, log settings, schedule, shutdown timing, alert
// customisation.
inline constexpr char kMonthlyLogFormat[] = "%04d%02d.CSV";
inline constexpr char kShutdownControlLogFolder[] = "CBOOT";
inline constexpr char kSelfTestControlLogFolder[] = "CTEST";
inline constexpr char kLogSetupLogFolder[] = "SLOGSETUP";
inline constexpr char kScheduleSetupLogFolder[] = "SSCHEDULE";
inline constexpr char kShutdownSetupLogFolder[] = "SSHUTDOWN";
inline constexpr char kAlertSetupLogFolder[] = "SCUSTOM";

// Shutdown history: one file a month ("%4d%02d": year and month).
inline constexpr char kShutdownHistoryFolder[] = "SHUTDOWN";
inline constexpr char kShutdownHistoryFormat[] = "%4d%02d_sh.log";

// Power-log folder; the priority log lies in it as "<yyyymm>pr.log"
// ("PRI" in place of the month when the local time cannot be formed).
inline constexpr char kPowerLogFolder[] = "PWRLOG";
inline constexpr char kPriorityLogFormat[] = "%spr.log";
inline constexpr char kPriorityLogNoMonth[] = "PRI";
// Power log: one file a month, "<yyyymm>.log" ("HX5" in place of the month
// when the local time cannot be formed), and its text export "<yyyymm>.txt".
inline constexpr char kPowerLogFormat[] = "%s.log";
inline constexpr char kPowerLogNoMonth[] = "HX5";
inline constexpr char kPowerLogExportFormat[] = "%s.txt";

// Measurement log: one file a day ("%04u%02u%02u": year, month, day), the
// name of a line whose time cannot be formed, and the ending every day file
// has.
inline constexpr char kMeasureLogFolder[] = "MEASURELOG";
inline constexpr char kMeasureLogFormat[] = "%04u%02u%02u.VLG";
inline constexpr char kMeasureLogNoDate[] = "19000000.VLG";
inline constexpr char kMeasureLogExtension[] = ".VLG";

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

// Alert files: the main file and the four action files (command, e-mail,
// modem, network message) of the customisation (.CFG) and the definition
// (.DEF), the main files of alert type 3, the alarm map, and the
// network-message destinations (settings read, list written).
inline constexpr char kAlertMainCustom[] = "HXAALT.CFG";
inline constexpr char kAlertCommandCustom[] = "HXAALTC.CFG";
inline constexpr char kAlertEmailCustom[] = "HXAALTE.CFG";
inline constexpr char kAlertModemCustom[] = "HXAALTM.CFG";
inline constexpr char kAlertBroadcastCustom[] = "HXAALTB.CFG";
inline constexpr char kAlertMainDefinition[] = "HXAALT.DEF";
inline constexpr char kAlertCommandDefinition[] = "HXAALTC.DEF";
inline constexpr char kAlertEmailDefinition[] = "HXAALTE.DEF";
inline constexpr char kAlertModemDefinition[] = "HXAALTM.DEF";
inline constexpr char kAlertBroadcastDefinition[] = "HXAALTB.DEF";
inline constexpr char kAlertMainCustomType3[] = "HXAALT3SO.CFG";
inline constexpr char kAlertMainDefinitionType3[] = "HXAALT3SO.DEF";
inline constexpr char kAlarmMap[] = "HX5ALT.MAP";
inline constexpr char kBroadcastSettings[] = "HX5Bcast.CFG";
inline constexpr char kBroadcastList[] = "HX5Bcast.LST";

}  // namespace hx5::files
