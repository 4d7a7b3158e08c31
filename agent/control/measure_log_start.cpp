#include "agent/control/measure_log_start.h"

#include <memory>
#include <optional>

#include "agent/logs/log_measure.h"
#include "agent/state/service_state.h"
#include "agent/ups/link_access.h"
#include "agent/ups/link_thread.h"
#include "common/hx5a_thread.h"

namespace {

class CHx5mLogMeasureStandIn final : public CHx5aThread {
 public:
  explicit CHx5mLogMeasureStandIn(hx5::ThreadId owner) : CHx5aThread(owner) {}
  const char* GetClassName() const override { return "CHx5mLogMeasureStandIn"; }
};

// The UPS link's meters while it runs; the log never holds the link.
std::optional<hx5::ups::UpsMeterSets> CurrentMeters() {
  // The link is held only until this function returns, so each reading takes it anew and gives no
  // meters while there is none.
  const hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink();
  if (!link) return std::nullopt;
  return CHx5mLogMeasure::MetersOf(*link.get())();
}

}  // namespace

MeasureLogStarter MeasureLogStandIn() {
  return [](CHx5aThread& control) -> hx5::ThreadId {
    auto thread = std::make_unique<CHx5mLogMeasureStandIn>(control.GetThreadId());
    const hx5::ThreadId id = thread->GetThreadId();
    return control.StartChildThread(std::move(thread)) ? id : 0;
  };
}

MeasureLogStarter DefaultMeasureLogStarter() {
  return [](CHx5aThread& control) -> hx5::ThreadId {
    CHx5mLogMeasure::Services services;
    services.config = hx5m::GetConfigData();
    services.readMeters = &CurrentMeters;
    auto thread = std::make_unique<CHx5mLogMeasure>(control.GetThreadId(), std::move(services));
    // Read before the move, which leaves the pointer empty.
    const hx5::ThreadId id = thread->GetThreadId();
    return control.StartChildThread(std::move(thread)) ? id : 0;
  };
}
