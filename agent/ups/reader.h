// One read of a serial UPS: its active alarms, meters, status, outlets and
// battery, decoded into working blocks and handed to the link thread to
// publish. At most one read every 5 s; a read that comes sooner repeats
// the last result, so a silent UPS does not look alternately failed and
// answered.
#pragma once

#include <cstdint>
#include <functional>

#include "agent/ups/alarm_decoding.h"
#include "agent/ups/limit_blocks.h"
#include "agent/ups/meter_decoding.h"
#include "agent/ups/meter_set.h"
#include "agent/ups/status_block.h"
#include "agent/ups/status_flags.h"
#include "agent/xcp/serial_link.h"

namespace hx5::ups {

// Results of a read.
inline constexpr int kReadDone = 0;
inline constexpr int kReadNotUsable = 1;  // a needed command is not listed
inline constexpr int kReadStopped = 3;
inline constexpr int kReadBlockFailed = 6;
inline constexpr int kReadAlarmsFailed = 7;

// Counted on the monotonic tick, so reads are a whole interval apart
// whatever the wall clock does.
inline constexpr std::uint32_t kReadIntervalMs = 5000;

class UpsReader {
 public:
  struct Hooks {
    std::function<bool()> running = [] { return true; };
    std::function<void(bool)> setBusy = [](bool) {};
    // The active bytes of the supported alarms, for the UPS record.
    std::function<void(const std::vector<std::uint8_t>& activeBytes, std::uint32_t readTime)> alarmsRead =
        [](const std::vector<std::uint8_t>&, std::uint32_t) {};
    // The outlet list of this read: kReadDone, kReadNotUsable, kReadBlockFailed or kReadStopped.
    std::function<int()> refreshOutlets = [] { return kReadDone; };
    // The blocks of a whole read, for the readers.
    std::function<void(const UpsStatusFlags&, const UpsMeterSets&, const UpsAlarmBlock&)> publish =
        [](const UpsStatusFlags&, const UpsMeterSets&, const UpsAlarmBlock&) {};
    // The nominal values changed the working sets.
    std::function<void(const UpsMeterSets&)> publishMeters = [](const UpsMeterSets&) {};
    // Notices for the self-test thread (1029, 1030).
    std::function<void(std::uint32_t message, std::uint8_t value)> selfTestNotice =
        [](std::uint32_t, std::uint8_t) {};
  };

  UpsReader(hx5::xcp::XcpSerialLink& link, Hooks hooks);

  // At every connect: the next read is due at once and the decoded blocks
  // start empty.
  void Reset();
  // After the identification: decodes its limits and settings blocks and
  // writes the nominal values; false when the identification is not valid.
  bool ApplyIdentification();
  // now: the wall-clock time the read's blocks are stamped with;
  // published: the status-flag block the readers hold now.
  int Read(std::uint32_t now, const UpsStatusFlags& published);
  // After a failed read: the read meters go and the sets are published.
  void ClearMeters();

  const UpsMeterSets& Meters() const { return sets_; }
  const UpsLimitValues& Limits() const { return limits_; }
  const UpsSettingValues& Settings() const { return settings_; }

 private:
  int ReadBlocks(std::uint32_t now, const UpsStatusFlags& published);
  int Request(std::uint8_t command, std::uint8_t type);
  void ReadNominalBlocks();

  hx5::xcp::XcpSerialLink& link_;
  Hooks hooks_;
  UpsMeterSets sets_;
  UpsLimitValues limits_;
  UpsSettingValues settings_;
  MeterReadings readings_;
  BatteryReportState reported_;
  bool hasRead_ = false;
  std::uint32_t lastReadTick_ = 0;
  int lastResult_ = kReadDone;
};

}  // namespace hx5::ups
