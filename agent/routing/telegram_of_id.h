// CHx5mTelegramOfId: a telegram as an object of its id's class. The
// classes of the ids differ only in their row of the id table (payload
// size, handling, hooks) and in the bodies some ids have, so one class
// stands for all of them: each object knows its row.
//
// Ids whose row names a body (execute, dispatch) or a Build get theirs
// from the body registry; an execute body not registered yet answers 1
// (not served), a dispatch body not registered calls the id's reply hook.
// A request forwarded to the control runs its execute body, when it has
// one, once the control executes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/telegrams/id_table.h"
#include "agent/telegrams/telegram.h"

class CHx5mTelegramOfId : public CHx5mTelegram {
 public:
  // A new request of id, as the service builds one to send; null for an
  // id without class.
  static std::unique_ptr<CHx5mTelegramOfId> Create(std::uint8_t id);
  // The received telegram as an object of its id's class: header, payload
  // and addressing copied, length and [82] from the class (payload bytes
  // beyond those received are zero). Null for an id without class.
  static std::unique_ptr<CHx5mTelegramOfId> FromReceived(const CHx5mTelegram& received);

  const hx5m::TelegramIdRow& Row() const { return row_; }

  bool Execute(CHx5mSeqBase& thread) override;
  bool Dispatch(CHx5mSeqBase& thread) override;
  int GetForwardMessage() const override;
  bool IsNoReply() const override;
  int GetPayloadSize() const override;
  // Fills the payload before sending (TRUE for ids without a Build).
  bool Build();

  // The payload length of the ids whose length varies.
  void SetVariableLength(int length) { variableLength_ = length; }
  int GetVariableLength() const { return variableLength_; }
  // Id 35: the control answers with a telegram of its own.
  void SetNoReplyFlag(bool noReply) { noReplyFlag_ = noReply; }
  // What the sender gives a Build besides the telegram (142: event id,
  // minutes, load segment, event value); 0 where nothing was given.
  static constexpr std::size_t kBuildArgumentCount = 4;
  void SetBuildArguments(const std::array<std::int32_t, kBuildArgumentCount>& arguments) {
    buildArguments_ = arguments;
  }
  std::int32_t GetBuildArgument(std::size_t i) const {
    return i < kBuildArgumentCount ? buildArguments_[i] : 0;
  }

  // Segment timings (181): at most this many 140-byte records.
  static constexpr int kMaxTimingRecords = 28;

 private:
  explicit CHx5mTelegramOfId(const hx5m::TelegramIdRow& row);

  const hx5m::TelegramIdRow& row_;
  int variableLength_ = 0;
  bool noReplyFlag_ = false;
  std::array<std::int32_t, kBuildArgumentCount> buildArguments_{};
};

// Bodies of the ids that have them; registered once at start-up, before
// telegrams flow.
using TelegramExecuteBody = bool (*)(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread);
using TelegramDispatchBody = bool (*)(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread);
using TelegramBuildBody = bool (*)(CHx5mTelegramOfId& telegram);
struct TelegramBodies {
  TelegramExecuteBody execute = nullptr;
  TelegramDispatchBody dispatch = nullptr;
  TelegramBuildBody build = nullptr;
};
// Sets the non-null bodies of id; false (nothing set) for a body the id's
// row does not have.
bool RegisterTelegramBodies(std::uint8_t id, const TelegramBodies& bodies);

// Calls hook on thread with the telegram.
bool CallTelegramHook(CHx5mSeqBase& thread, hx5m::Hook hook, CHx5mTelegram& telegram);
