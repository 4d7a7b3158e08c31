// The network messenger the network-message action sends through: pop-up
// messages to a computer, user or domain name, the sessions other computers
// have open to this one, and the domain and workgroup names of the network.
// Linux has no such service; the default backend answers as a system
// without the network library does, and tests put in a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5::alert {

class MessengerService {
 public:
  // Session enumeration status: another page is waiting.
  static constexpr long kMoreData = 234;

  struct SessionPage {
    long status = 0;  // 0 the last page, kMoreData another follows, else an error code
    std::vector<std::u16string> clients;  // client computer names
  };

  virtual ~MessengerService() = default;

  // Sends a message from this computer to a name ("NAME*" is every
  // computer of the domain or workgroup NAME). 0 when sent, else the
  // system's error code; nullopt when there is no messenger to send with.
  virtual std::optional<long> Send(std::u16string_view name, std::u16string_view message) = 0;

  // One page of the sessions open to this computer. resumeHandle is 0 for
  // the first page and carries on from page to page. nullopt when there is
  // no messenger.
  virtual std::optional<SessionPage> EnumSessions(std::uint32_t& resumeHandle) = 0;

  // Whether a domain or workgroup of exactly this name (case counts) exists.
  virtual bool IsDomainName(std::u16string_view name) = 0;
};

// The messenger in use: the default backend unless a test put in another.
MessengerService& CurrentMessenger();
// nullptr restores the default backend. The service must outlive its use.
void SetMessengerForTest(MessengerService* service);

}  // namespace hx5::alert
