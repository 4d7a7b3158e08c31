// CHx5mSeqUmcLs3Healthcheck: the health check of a VarEzoz III client that
// this controller serves as a member: the UPS record telegram (141), then
// the same check in the client's older three-byte header form (an id-3
// object marked 0x14, 0xFF, 141, which leaves with the marker 0xD2 as a
// 103-byte datagram). Both wait for their replies; the step ends when
// neither is outstanding any more, answered or given up.
//
// It is the first step of the start sequence and never runs on its own.
// The sequence takes no requests or replies by id: replies reach it
// through the keys of its outstanding telegrams.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/manager_sequences/varezoz_client.h"
#include "agent/sequences/seq_base.h"

class CHx5mTelegramOfId;

class CHx5mSeqUmcLs3Healthcheck : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStepHealthCheck = 1027;
  static constexpr std::uint8_t kUpsRecordId = 141;
  static constexpr std::uint8_t kOldFormClassId = 3;
  static constexpr std::uint8_t kOldFormMarker = 0x14;

  CHx5mSeqUmcLs3Healthcheck(hx5::ThreadId ownerThreadId, hx5m::VarEzozClient client);

  const char* GetClassName() const override { return "CHx5mSeqUmcLs3Healthcheck"; }
  bool IsRouted() const override { return true; }
  const hx5m::VarEzozClient& Client() const { return client_; }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  // Every way a wait ends; the step moves on once, however many give-ups
  // of one step are reported.
  void OnAllReplied() override { StepDone(); }
  void OnSendFailed() override { StepDone(); }
  void OnReplyTimedOut() override { StepDone(); }
  // After a step's sends: waits while any is outstanding, else goes on.
  void WaitOrGoOn();
  // A telegram of id addressed to the client as a member; null for an id
  // without class.
  std::unique_ptr<CHx5mTelegramOfId> MakeForClient(std::uint8_t id) const;

 private:
  void SendHealthCheck();
  void StepDone();

  const hx5m::VarEzozClient client_;
  bool waiting_ = false;
};
