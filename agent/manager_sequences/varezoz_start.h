// CHx5mSeqUmcLs3Startls3: the start of a VarEzoz III client: the health
// check of its base, then 167 (+0 u16 1 when this service runs as a member,
// else 0), 10 and 12, each waiting for its reply or its last re-send; after
// 12 the thread ends.
#pragma once

#include <cstdint>

#include "agent/manager_sequences/varezoz_health_check.h"


class CHx5mSeqUmcLs3Startls3 : public CHx5mSeqUmcLs3Healthcheck {
 public:
  static constexpr std::uint32_t kStepStart = 1035;
  static constexpr std::uint32_t kStepReadTiming = 1036;
  static constexpr std::uint32_t kStepReadValue = 1037;

  CHx5mSeqUmcLs3Startls3(hx5::ThreadId ownerThreadId, hx5m::VarEzozClient client);

  const char* GetClassName() const override { return "CHx5mSeqUmcLs3Startls3"; }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override;

 private:
  void SendAndWait(std::uint8_t id, bool withMemberFlag);
};
