#include "platform/power_events.h"

namespace hx5 {

namespace {

class SilentPowerEvents : public PowerEvents {
 public:
  bool Start(Handler) override { return true; }
  void Stop() override {}
};

}  // namespace

std::unique_ptr<PowerEvents> MakeSystemPowerEvents() { return std::make_unique<SilentPowerEvents>(); }

}  // namespace hx5
