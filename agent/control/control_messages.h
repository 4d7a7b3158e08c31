// The thread messages of the control thread, and those it sends to the
// other threads. wParam and lParam as posted; an object that comes with a
// message belongs to the control, which frees it.
#pragma once

#include <cstdint>

namespace hx5m::control {

// ---- start-up steps
inline constexpr std::uint32_t kStepDataFiles = 2124;
inline constexpr std::uint32_t kStepIpcWindow = 2125;
inline constexpr std::uint32_t kStepUpsLink = 2126;
inline constexpr std::uint32_t kStepConfigurationCheck = 2127;
inline constexpr std::uint32_t kStepSocket = 2130;
inline constexpr std::uint32_t kStepBroadcastList = 2131;
inline constexpr std::uint32_t kStepMemberPause = 2135;
inline constexpr std::uint32_t kStepWaitForStatus = 2136;
inline constexpr std::uint32_t kStepRunning = 2137;
inline constexpr std::uint32_t kStepMemberSettings = 2525;
inline constexpr std::uint32_t kStepReconciliation = 2544;
inline constexpr std::uint32_t kReconciliationDone = 2545;  // wParam: the one-byte result

// ---- the control's own messages
inline constexpr std::uint32_t kClearBusy = 1034;
inline constexpr std::uint32_t kFirstIgnoredLinkNotice = 1035;
inline constexpr std::uint32_t kLastIgnoredLinkNotice = 1045;
inline constexpr std::uint32_t kStartScheduleSequences = 2132;
inline constexpr std::uint32_t kStop = 2133;
inline constexpr std::uint32_t kEnd = 2134;  // lParam: the stop's argument
inline constexpr std::uint32_t kRefreshBroadcastList = 2138;
inline constexpr std::uint32_t kDeliverDeferredAlert = 2139;
inline constexpr std::uint32_t kResume = 2141;
inline constexpr std::uint32_t kCloseDesktopThenShutdown = 2142;
inline constexpr std::uint32_t kStopWithShutdown = 2143;
inline constexpr std::uint32_t kMonitorNoticeLater = 2146;
inline constexpr std::uint32_t kEndMonitoring = 2348;
inline constexpr std::uint32_t kEndMonitoringForSuspend = 2351;

// ---- management changes, the domain monitor and its managers
inline constexpr std::uint32_t kManagerUnregistered = 2147;  // relayed to every other thread
inline constexpr std::uint32_t kVarEzozStart = 2526;         // object: the client's text
inline constexpr std::uint32_t kManagementDataDomain = 2529;  // object: the request (112)
inline constexpr std::uint32_t kAccessCodeDomain = 2530;      // object: the request (197)
inline constexpr std::uint32_t kUninstall = 2531;
inline constexpr std::uint32_t kManagementDataConsole = 2532;
inline constexpr std::uint32_t kAccessCodeConsole = 2533;

// ---- requests of the status monitor
inline constexpr std::uint32_t kFirstMonitorRequest = 2224;
inline constexpr std::uint32_t kLastMonitorRequest = 2247;

// ---- data blocks, alert manager, settings log
inline constexpr std::uint32_t kSaveConfig = 2325;
inline constexpr std::uint32_t kReloadConfig = 2326;
inline constexpr std::uint32_t kSaveDataBlocks = 2327;    // wParam: notice flag
inline constexpr std::uint32_t kReloadDataBlocks = 2328;  // wParam: notice flag
inline constexpr std::uint32_t kSaveAlertCustomisation = 2329;  // wParam notice, lParam save
// The retry timer's tick while a block's write is pending (wParam: timer id).
inline constexpr std::uint32_t kRetryPendingWrites = 2140;
inline constexpr std::uint32_t kReloadAlertFiles = 2330;
inline constexpr std::uint32_t kStoreApplicableEvents = 2333;
inline constexpr std::uint32_t kShortShutdownMemberState = 2538;
inline constexpr std::uint32_t kLongShutdownMemberState = 2539;
inline constexpr std::uint32_t kPermanentShutdownMemberState = 2540;
inline constexpr std::uint32_t kScheduleMemberState = 2541;  // wParam: segment x 65536 + member
inline constexpr std::uint32_t kNewScheduleLog = 2546;       // wParam: load segment
inline constexpr std::uint32_t kStopStartResult = 2542;      // wParam: kind; object: the record
inline constexpr std::uint32_t kRenewAlertManager = 2543;    // wParam: alert type

// ---- sent by the control to other threads
inline constexpr std::uint32_t kLogMeasureNow = 1025;
inline constexpr std::uint32_t kLogMeasureResume = 1026;
inline constexpr std::uint32_t kLogMeasureStop = 1027;
inline constexpr std::uint32_t kLogMeasureInterval = 2242;  // wParam minutes, lParam days
inline constexpr std::uint32_t kLinkReopenPort = 1047;
inline constexpr std::uint32_t kLinkApplyScheduledStates = 1042;
inline constexpr std::uint32_t kLinkPause = 1049;
inline constexpr std::uint32_t kLinkResume = 1050;
inline constexpr std::uint32_t kSocketFlushOutstanding = 2153;
inline constexpr std::uint32_t kSequenceSuspend = 2352;
inline constexpr std::uint32_t kSequenceResume = 2353;  // wParam: seconds suspended
inline constexpr std::uint32_t kScheduleReset = 2144;
inline constexpr std::uint32_t kSuspendNotice = 2152;
inline constexpr std::uint32_t kTimingsChanged = 2347;
inline constexpr std::uint32_t kDomainMonitorHealthCheck = 2527;
inline constexpr std::uint32_t kDomainMonitorStart = 2528;
inline constexpr std::uint32_t kDeviceTableChanged = 2341;
inline constexpr std::uint32_t kCancelNotice = 2028;
// To the member managers: send the member the access code again.
inline constexpr std::uint32_t kMemberManagerSendAccessCode = 1027;

// ---- records to the status monitor
inline constexpr std::uint32_t kMonitorEventMessage = 2024;
inline constexpr std::uint32_t kMonitorServiceEnds = 2025;
inline constexpr std::uint32_t kMonitorNewSchedule = 2031;
inline constexpr std::uint32_t kMonitorSettingsChanged = 2039;
inline constexpr std::uint32_t kMonitorMeasureRate = 2040;
inline constexpr std::uint32_t kMonitorLater = 2041;
inline constexpr std::uint32_t kMonitorBusy = 2042;
inline constexpr std::uint32_t kMonitorNoSocket = 2043;

// ---- UPS events the control raises itself
inline constexpr std::uint16_t kEventServiceStarted = 6;
inline constexpr std::uint16_t kEventMonitoringEnded = 7;
inline constexpr std::uint16_t kEventSuspended = 215;
inline constexpr std::uint16_t kEventResumed = 216;
inline constexpr std::uint16_t kEventUninstalled = 250;
inline constexpr std::uint16_t kEventInstalled = 251;
// A member whose settings say its controllers are chosen later.
inline constexpr std::uint16_t kEventChooseControllersLater = 265;

}  // namespace hx5m::control
