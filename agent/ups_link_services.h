// What the UPS link thread needs of the rest of the service: the data
// blocks it reads and writes, the alert manager's alarm events, and where
// its notices go. Defaults reach the service's own threads; tests and
// tools replace the posting functions.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/thread_messages.h"

class CHx5mConfigData;
class CHx5mModelData;

namespace hx5m {
class UpsAlarmEventSource;
}

namespace hx5::ups {

using PostFunction =
    std::function<bool(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object)>;

struct UpsLinkServices {
  CHx5mConfigData* config = nullptr;
  CHx5mModelData* model = nullptr;
  hx5m::UpsAlarmEventSource* alarmEvents = nullptr;  // none: events of every alarm are 0xFFFF

  PostFunction postToControl;   // default: the control thread
  PostFunction postToSelfTest;  // default: the self-test thread
  // 2346 to every routed thread; default: each of them.
  std::function<void(std::uint32_t message)> broadcast;
  std::function<std::uint32_t()> now;  // default: the current time

  // Fills in the defaults of what is not set.
  void SetDefaults();
};

}  // namespace hx5::ups
