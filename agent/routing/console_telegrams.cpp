/*
 * Carries out a console's announcement, access-code check and sign-off, each writing its answer
 * into the received telegram. A console is known by the source address and port of its telegrams,
 * and the three bodies share two states about it: the session of that endpoint and the console
 * fields of the configuration record. The announcement ends the session and resets the link field
 * to 0, a right code authenticates the endpoint and sets the link to 1, and the end clears both
 * again.
 */
#include "agent/routing/console_telegrams.h"

#include <cstring>
#include <mutex>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/access_code_guard.h"
#include "agent/telegrams/console_sessions.h"
#include "common/records/config_data.h"
#include "platform/ipv4_subnet.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;
namespace tg = hx5::telegram;

void EndSessionOf(const CHx5mTelegram& telegram) {
  if (const auto address = hx5::ParseDottedIpv4(telegram.GetSourceAddress())) {
    EndConsoleSession(*address, static_cast<std::uint16_t>(telegram.GetSourcePort()));
  }
}

}  // namespace

bool ExecuteConsoleAnnounce(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // The session ends before the record is looked up, so an announcement refused with 6 still
  // leaves the endpoint unauthenticated.
  EndSessionOf(telegram);
  Config* config = GetConfigData();
  if (config == nullptr) return telegram.PrepareReply(6);
  std::lock_guard guard(config->RecordLock());
  telegram.SetPayloadU16(kAnnounceManagerKindField, config->GetU16(Config::kManagerNodeKindField));
  const auto manager = config->GetManagerAddressField(0);
  // The entry is copied at its full width: 32 bytes from 126 end at 158, where the port field
  // starts.
  std::memcpy(telegram.Payload(kAnnounceManagerField), manager.data(), manager.size());
  telegram.SetPayloadU16(kAnnounceManagerPortField, config->GetManagerPort(0));
  telegram.SetPayloadU16(kAnnounceHealthCheckField, config->GetU16(Config::kHealthCheckValueField));
  // Where the console really is, not what its payload claims: replies and
  // notices go there.
  config->SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, telegram.GetSourceAddress());
  config->SetU16(Config::kConsolePortField, static_cast<std::uint16_t>(telegram.GetSourcePort()));
  config->SetU8(Config::kConsoleLinkField, 0);
  return true;
}

bool ExecuteAccessCodeCheck(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  Config* config = GetConfigData();
  if (config == nullptr) return telegram.PrepareReply(3);
  // The manager entry that names the sender selects its access code.
  int index = 0;
  // The first match wins; a sender that no entry names is checked with entry 0.
  for (int i = 0; i < Config::kAccessCodeEntries; ++i) {
    const auto entry = config->GetManagerAddressField(i);
    if (std::memcmp(telegram.Data() + tg::kSenderTextOffset, entry.data(), entry.size()) == 0) {
      index = i;
      break;
    }
  }
  // Link and session change only after this test, so a wrong code leaves them as they were.
  if (!CheckTelegramAccessCode(telegram, telegram.Payload(kAccessCodeField), index)) return telegram.PrepareReply(3);
  config->SetU8(Config::kConsoleLinkField, 1);
  if (const auto address = hx5::ParseDottedIpv4(telegram.GetSourceAddress())) {
    AuthenticateConsole(*address, static_cast<std::uint16_t>(telegram.GetSourcePort()));
  }
  return true;
}

bool ExecuteConsoleEnd(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  EndSessionOf(telegram);
  if (Config* config = GetConfigData()) {
    std::lock_guard guard(config->RecordLock());
    config->SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, "");
    config->SetU16(Config::kConsolePortField, 0);
    config->SetU8(Config::kConsoleLinkField, 0);
  }
  return true;
}

}  // namespace hx5m
