// What the UPS link sends to command the UPS: stop its output at the end of
// a shutdown (with or without a restart), switch load segments (outlets)
// off, on a power failure and by the schedule, keep the outlets' scheduled
// states, run the battery test, and the executors of the telegrams that
// reach the UPS. Runs on the link thread, except the executors, which run
// on the thread that executes the telegram.
//
// Results: 0 done, 1 not supported (a needed command the UPS did not list,
// or the communication type has no such function), 3 stopped (the link is
// ending) or held by the control block, 7 the UPS refused or did not answer.
//
// Communication types: 5 the XCP block protocol; 10 and above contact
// signals, where only the whole UPS can be switched off (through the
// control) and everything else answers 1; other types answer 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <span>

#include "agent/ups/command_sink.h"
#include "agent/ups/outlet_table.h"
#include "agent/xcp/block_link.h"
#include "agent/xcp/command_table.h"

class CHx5mConfigData;
class CLoadObject;
class CSegmentData;

namespace hx5::xcp {

// Commands.
inline constexpr std::uint8_t kStopOutputCommand = 0x93;     // u16 minutes [, outlet]
inline constexpr std::uint8_t kStartOutputCommand = 0x91;    // u16 minutes [, outlet]
inline constexpr std::uint8_t kSwitchOnCommand = 0x89;       // [outlet]
inline constexpr std::uint8_t kSwitchOffCommand = 0x8A;      // u16 seconds [, outlet], or one byte
inline constexpr std::uint8_t kTimedSwitchCommand = 0x8B;    // only needed to be listed
inline constexpr std::uint8_t kScheduledStateCommand = 0x97; // 2, outlet, u16 state
inline constexpr std::uint8_t kBatteryTestCommand = 0xB1;    // 1, 125
inline constexpr std::uint8_t kBatteryBlockCommand = 0x3B;

// Results.
inline constexpr int kCommandDone = 0;
inline constexpr int kCommandNotSupported = 1;
inline constexpr int kCommandStopped = 3;
inline constexpr int kCommandFailed = 7;

// The UPS stop request of the shutdown sequences: the 52-byte control block
// (u16 +50 non-zero: hold), then a u16 restart delay in minutes.
inline constexpr std::size_t kControlBlockSize = 52;
inline constexpr std::size_t kControlBlockHoldField = 50;
inline constexpr std::size_t kStopRequestSize = kControlBlockSize + 2;

// Payload sizes of the executors' telegrams.
inline constexpr std::size_t kUpsRequestSize = 2;     // telegram 14: u16 battery-test interval
inline constexpr std::size_t kRawRequestSize = 257;   // telegram 68

// A switch that turns the outlet on now instead of off and on later.
inline constexpr std::uint16_t kSwitchOnNow = 0x7FFF;

class UpsCommands {
 public:
  UpsCommands(XcpBlockLink& link, const UpsCommandTable& table, CHx5mConfigData& config,
              CSegmentData& segments, CLoadObject& devices, UpsOutletTable& outlets,
              UpsCommandSink& sink, std::uint8_t communicationType);

  // The link's running flag: a cleared flag ends the connect switching and
  // turns failed commands into 3. Always running by default.
  void SetRunning(std::function<bool()> running) { running_ = std::move(running); }
  // Wall clock for the schedule and the battery-test date.
  void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

  // Held around every exchange here, executors included; the link thread
  // holds it around its own exchanges so that telegram executors never
  // share the port or the reply buffer with them.
  std::recursive_mutex& ExchangeLock() { return exchangeLock_; }

  // Messages 1039-1041: kind 29 short, 30 long, 31 permanent shutdown;
  // request: at least kStopRequestSize bytes.
  int StopUps(int kind, std::span<const std::uint8_t> request);
  // Message 1044 and the power-failure switching: segment off after
  // delaySeconds.
  int SwitchSegmentOff(int segment, std::uint32_t delaySeconds);
  // Message 1043: elapsedSeconds since the power failed.
  void PowerFailureSwitching(std::uint32_t elapsedSeconds);
  // Message 1046: the schedule switches segment off, on again at target.
  int TimedSwitch(int segment, std::time_t target, std::time_t now);
  // Outlet off for stop + 1 minutes and on after start + stop minutes; with
  // stop kSwitchOnNow the outlet goes on now (after start minutes when not 0).
  int SwitchOutletTimed(int outlet, std::uint16_t stop, std::uint16_t start);
  // Message 1042.
  int ApplyScheduledStates();

  // At connect: the outlet table from the UPS, then every outlet whose
  // schedule says on is switched on. 3 when the link stopped meanwhile.
  // Contact signals: the whole UPS (outlet 0) only.
  int ReadOutletList();
  // In every UPS read: 1 when 0x41 is not usable, 6 when it failed, 3 when
  // stopped, else 0; outlets whose scheduled state the UPS does not hold
  // get it again.
  int RefreshOutletTable();
  // In every poll: follows the outlets the UPS switched itself; true when
  // something was posted.
  bool UpdateOutletStates();

  // Message 1048; the result also goes to the self-test thread.
  int RunBatteryTest();
  // Posts when the next automatic test is due (interval in days).
  void ScheduleNextBatteryTest(std::uint16_t intervalDays);
  bool IsBatteryTestSupported() const;

  // Telegram executors.
  int ExecuteUpsRequest(std::span<const std::uint8_t> payload);     // telegram 14
  int ExecuteControlBlock(std::span<const std::uint8_t> payload);   // telegram 33
  int ExecuteRawRequest(std::span<const std::uint8_t> payload);     // telegram 68
  bool AcceptRequest() const { return true; }                       // telegram 71

 private:
  bool IsXcp() const;
  bool IsContact() const;
  bool Usable(std::initializer_list<std::uint8_t> commands) const;
  // One acknowledged command; 0, 7, or 3 when the link stopped.
  int Send(std::uint8_t command, std::span<const std::uint8_t> data);
  int SendMinutes(std::uint8_t command, std::uint16_t minutes, int outlet);
  int SwitchOutletOff(int outlet, std::uint16_t delaySeconds);
  // 0x91 with startMinutes, then 0x93 with stopMinutes; posts the record.
  int SendStartThenStop(int kind, int outlet, std::uint16_t startMinutes, std::uint16_t stopMinutes);
  int SetScheduledState(int outlet, std::uint16_t state);
  int RequestContactShutdown(int segment, std::uint32_t delaySeconds);
  // ceil((device-0 timing +6 + timing +8) / 60).
  std::uint16_t StopMinutes() const;
  bool ScheduleSaysOn(int segment, std::time_t now) const;

  XcpBlockLink& link_;
  const UpsCommandTable& table_;
  CHx5mConfigData& config_;
  CSegmentData& segments_;
  CLoadObject& devices_;
  UpsOutletTable& outlets_;
  UpsCommandSink& sink_;
  const std::uint8_t communicationType_;
  std::function<bool()> running_ = [] { return true; };
  std::function<std::time_t()> clock_;
  std::recursive_mutex exchangeLock_;
};

}  // namespace hx5::xcp
