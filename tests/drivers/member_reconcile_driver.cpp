// Runs a member's start-up reconciliation with its controllers as the
// member control's start-up step will: the configured own address, the
// telegram port of the services file and the program folder (HX5_HOME),
// then prints what the control is given:
//   shutdown-control=N timing-loaded=N timing=W,S,T,D flag=N command=TEXT
#include <cstdio>

#include "common/member/controller_list.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"

int main() {
  CHx5mControllerList list;
  CHx5mControllerList::TimingRecord timing{};
  std::uint8_t loaded = 0;
  const std::uint8_t control = list.ReconcileControllers(
      GetConfiguredIpAddress(), GetMemberUdpPort(), GetProgramFolder(), timing, loaded);
  const auto u16 = [&](std::size_t offset) {
    return static_cast<unsigned>(hx5::fields::ReadU16(timing.data(), offset));
  };
  std::printf("shutdown-control=%u timing-loaded=%u timing=%u,%u,%u,%u flag=%u command=%s\n",
              static_cast<unsigned>(control), static_cast<unsigned>(loaded),
              u16(CLoadObject::kWinkTimeField), u16(CLoadObject::kShutdownTimeField),
              u16(CLoadObject::kAppTermTimeOutField), u16(CLoadObject::kShutdownDelayField),
              static_cast<unsigned>(timing[CLoadObject::kCommandFlagField]),
              hx5::fields::ReadText(timing.data(), CLoadObject::kCommandField,
                                    CLoadObject::kCommandSize)
                  .c_str());
  return 0;
}
