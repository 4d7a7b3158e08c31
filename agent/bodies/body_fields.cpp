/*
 * Gives the telegram bodies their clock, the sender's manager index, the payload sizing and the
 * communication type; both configuration readers fall back to 0 when there is no record.
 */
#include "agent/bodies/body_fields.h"

#include <cstring>

#include "agent/state/service_state.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "platform/time_source.h"

namespace hx5m::bodies {

namespace tg = hx5::telegram;

std::uint32_t Now() { return static_cast<std::uint32_t>(hx5::CurrentTime()); }

int SenderManagerIndex(const CHx5mTelegram& telegram) {
  const CHx5mConfigData* config = GetConfigData();
  if (config == nullptr) return 0;
  for (int i = 0; i < CHx5mConfigData::kAccessCodeEntries; ++i) {
    const auto entry = config->GetManagerAddressField(i);
    // The whole entry is compared and the first match wins, so with equal entries 1 and 3 the
    // answer is 1.
    if (std::memcmp(telegram.Data() + tg::kSenderTextOffset, entry.data(), entry.size()) == 0) return i;
  }
  // The same 0 also stands for a match on entry 0, so it does not prove that the sender is known.
  return 0;
}

void FitPayload(CHx5mTelegram& telegram) {
  // Read before SetDataLength changes it, since it marks where the gained bytes begin.
  const std::uint32_t before = telegram.DataLength();
  const std::uint32_t length = static_cast<std::uint32_t>(tg::kHeaderSize + telegram.GetPayloadSize());
  telegram.SetDataLength(length);
  if (length > before) std::memset(telegram.Data() + before, 0, length - before);
  tg::WriteU16(telegram.Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(telegram.GetPayloadSize()));
}

std::uint8_t CommunicationType() {
  const CHx5mConfigData* config = GetConfigData();
  return config ? config->GetCommunicationType() : 0;
}

}  // namespace hx5m::bodies
