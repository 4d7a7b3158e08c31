#include "alertlib/messenger_service.h"

#include <atomic>

namespace hx5::alert {

namespace {

// No messenger on this system: nothing can be sent or enumerated, and no
// name is a domain.
class AbsentMessenger : public MessengerService {
 public:
  std::optional<long> Send(std::u16string_view, std::u16string_view) override { return std::nullopt; }
  std::optional<SessionPage> EnumSessions(std::uint32_t&) override { return std::nullopt; }
  bool IsDomainName(std::u16string_view) override { return false; }
};

AbsentMessenger absentMessenger;
std::atomic<MessengerService*> currentMessenger{&absentMessenger};

}  // namespace

MessengerService& CurrentMessenger() { return *currentMessenger.load(); }

void SetMessengerForTest(MessengerService* service) {
  currentMessenger.store(service ? service : &absentMessenger);
}

}  // namespace hx5::alert
