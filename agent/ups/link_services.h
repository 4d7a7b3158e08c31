// What the UPS link thread needs of the rest of the service: the data
// blocks it reads and writes, the alert manager's alarm events, and where
// its notices go. Defaults reach the service's own threads; tests and
// tools replace the posting functions.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/thread_messages.h"

class CHx5mConfigData;
class CHx5mGroupData;
class CHx5mModelData;
class CLoadObject;
class CSegmentData;

namespace hx5m {
class UpsAlarmEventSource;
}

namespace hx5::ups {

class SegmentScheduleInit;

using PostFunction =
    std::function<bool(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object)>;

struct UpsLinkServices {
  CHx5mConfigData* config = nullptr;
  CHx5mModelData* model = nullptr;
  hx5m::UpsAlarmEventSource* alarmEvents = nullptr;  // none: events of every alarm are 0xFFFF
  // The load segments, devices and group record the UPS commands and the
  // re-configuration check work on; without them the link keeps its own
  // empty ones and the check does not run.
  CSegmentData* segments = nullptr;
  CLoadObject* devices = nullptr;
  CHx5mGroupData* group = nullptr;
  SegmentScheduleInit* scheduleInit = nullptr;  // none: nothing is reset

  PostFunction postToControl;   // default: the control thread
  PostFunction postToSelfTest;  // default: the self-test thread
  // 2346 to every routed thread; default: each of them.
  std::function<void(std::uint32_t message)> broadcast;
  std::function<std::uint32_t()> now;  // default: the current time

  // Fills in the defaults of what is not set.
  void SetDefaults();
};

}  // namespace hx5::ups
