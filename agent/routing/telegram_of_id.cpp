/*
 * Gives every known telegram id its behaviour from one table row: payload size, handling, hooks
 * and whether bodies may be plugged in. Create and FromReceived look up the row and build the
 * object; Execute, Dispatch and Build then follow it, calling either a hook on the sequence thread
 * or a body from a table indexed by id. That body table is shared by the whole process, starts
 * with the console's three bodies and is extended through RegisterTelegramBodies. An id without a
 * row gets no object and accepts no body.
 */
#include "agent/routing/telegram_of_id.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "agent/routing/console_telegrams.h"
#include "agent/sequences/seq_base.h"

namespace tg = hx5::telegram;
using hx5m::Handling;
using hx5m::Hook;
using hx5m::PayloadRule;

namespace {

constexpr std::size_t kTimingCountField = 10;  // 181: payload u16, the record count
constexpr int kTimingHeaderSize = 12;
constexpr int kTimingRecordSize = 140;
constexpr int kDefaultTimingRecords = 10;
constexpr std::uint8_t kControllerQueryId = 230;
constexpr int kControllerQueryLength = 64;

// The pointers are atomic because a body may be registered while another thread is handling
// telegrams.
struct BodySlot {
  std::atomic<TelegramExecuteBody> execute{nullptr};
  std::atomic<TelegramDispatchBody> dispatch{nullptr};
  std::atomic<TelegramBuildBody> build{nullptr};
};

// The built-in bodies are in place before the first telegram needs them.
struct BodyTable {
  // One slot for each value a one-byte id can have, so indexing by id needs no range check.
  std::array<BodySlot, 256> slots;
  BodyTable() {
    slots[hx5m::kConsoleAnnounceId].execute = &hx5m::ExecuteConsoleAnnounce;
    slots[hx5m::kAccessCodeCheckId].execute = &hx5m::ExecuteAccessCodeCheck;
    slots[hx5m::kConsoleEndId].execute = &hx5m::ExecuteConsoleEnd;
  }
};

// The table is built on the first call, which the language makes safe for several threads at once
// and independent of the order in which other globals are set up.
std::array<BodySlot, 256>& Bodies() {
  static BodyTable table;
  return table.slots;
}

}  // namespace

// Turns the hook named in a table row into the matching virtual call on the thread and passes its
// result on. Hook::kNone counts as handled and gives true. A new hook needs its case here, or it
// would silently end in that same true.
bool CallTelegramHook(CHx5mSeqBase& thread, Hook hook, CHx5mTelegram& telegram) {
  switch (hook) {
    case Hook::kRequest035: return thread.OnRequest035(telegram);
    case Hook::kRequest081: return thread.OnRequest081(telegram);
    case Hook::kRequest089: return thread.OnRequest089(telegram);
    case Hook::kRequest090: return thread.OnRequest090(telegram);
    case Hook::kRequest091: return thread.OnRequest091(telegram);
    case Hook::kRequest092: return thread.OnRequest092(telegram);
    case Hook::kRequest093: return thread.OnRequest093(telegram);
    case Hook::kRequest113: return thread.OnRequest113(telegram);
    case Hook::kRequest124: return thread.OnRequest124(telegram);
    case Hook::kRequest127: return thread.OnRequest127(telegram);
    case Hook::kRequest130: return thread.OnRequest130(telegram);
    case Hook::kRequest141: return thread.OnRequest141(telegram);
    case Hook::kRequest163: return thread.OnRequest163(telegram);
    case Hook::kRequest164: return thread.OnRequest164(telegram);
    case Hook::kRequest175: return thread.OnRequest175(telegram);
    case Hook::kRequest181: return thread.OnRequest181(telegram);
    case Hook::kRequest214: return thread.OnRequest214(telegram);
    case Hook::kRequest216: return thread.OnRequest216(telegram);
    case Hook::kRequest229: return thread.OnRequest229(telegram);
    case Hook::kRequest230: return thread.OnRequest230(telegram);
    case Hook::kReply000: return thread.OnReply000(telegram);
    case Hook::kReply035: return thread.OnReply035(telegram);
    case Hook::kReply110: return thread.OnReply110(telegram);
    case Hook::kReply112: return thread.OnReply112(telegram);
    case Hook::kReply113: return thread.OnReply113(telegram);
    case Hook::kReply118: return thread.OnReply118(telegram);
    case Hook::kReply119: return thread.OnReply119(telegram);
    case Hook::kReply120: return thread.OnReply120(telegram);
    case Hook::kReply121: return thread.OnReply121(telegram);
    case Hook::kReply122: return thread.OnReply122(telegram);
    case Hook::kReply124: return thread.OnReply124(telegram);
    case Hook::kReply129: return thread.OnReply129(telegram);
    case Hook::kReply131: return thread.OnReply131(telegram);
    case Hook::kReply140: return thread.OnReply140(telegram);
    case Hook::kReply141: return thread.OnReply141(telegram);
    case Hook::kReply165: return thread.OnReply165(telegram);
    case Hook::kReply166: return thread.OnReply166(telegram);
    case Hook::kReply181: return thread.OnReply181(telegram);
    case Hook::kReply210: return thread.OnReply210(telegram);
    case Hook::kReply230: return thread.OnReply230(telegram);
    case Hook::kNone:
      break;
  }
  return true;
}

// Puts bodies in place for one id, provided its row has a use for them. All checks come before the
// first store, so a refused call changes nothing, even if only one of the three bodies does not
// fit. A null body leaves the slot as it is: it can be replaced this way, but not removed.
bool RegisterTelegramBodies(std::uint8_t id, const TelegramBodies& bodies) {
  const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(id);
  if (row == nullptr) return false;
  // A forwarded request runs its body when the control executes it.
  if (bodies.execute && row->handling != Handling::kBody && row->handling != Handling::kForward) return false;
  if (bodies.dispatch && !row->dispatchBody) return false;
  if (bodies.build && !row->build) return false;
  BodySlot& slot = Bodies()[id];
  if (bodies.execute) slot.execute = bodies.execute;
  if (bodies.dispatch) slot.dispatch = bodies.dispatch;
  if (bodies.build) slot.build = bodies.build;
  return true;
}

CHx5mTelegramOfId::CHx5mTelegramOfId(const hx5m::TelegramIdRow& row)
    : CHx5mTelegram(row.id), row_(row) {}

std::unique_ptr<CHx5mTelegramOfId> CHx5mTelegramOfId::Create(std::uint8_t id) {
  const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(id);
  if (row == nullptr) return nullptr;
  std::unique_ptr<CHx5mTelegramOfId> telegram(new CHx5mTelegramOfId(*row));
  // GetPayloadSize works from the count field, so the count has to be in the payload before the
  // length is updated. Ten records give 12 + 140 * 10 = 1412 payload bytes.
  if (row->payloadRule == PayloadRule::kSegmentTimings) {
    telegram->SetDataLength(static_cast<std::uint32_t>(
        tg::kHeaderSize + kTimingHeaderSize + kTimingRecordSize * kDefaultTimingRecords));
    telegram->SetPayloadU16(kTimingCountField, kDefaultTimingRecords);
  }
  if (id == kControllerQueryId) telegram->variableLength_ = kControllerQueryLength;
  telegram->UpdateLength();
  return telegram;
}

// Builds the object of the id's class from a raw received telegram. The resulting length follows
// the table row, not the datagram: surplus bytes are cut off and lacking ones are filled with
// zero. Null means the id has no row.
std::unique_ptr<CHx5mTelegramOfId> CHx5mTelegramOfId::FromReceived(const CHx5mTelegram& received) {
  const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(received.GetId());
  if (row == nullptr) return nullptr;
  std::unique_ptr<CHx5mTelegramOfId> telegram(new CHx5mTelegramOfId(*row));
  telegram->CopyFields(received);
  const std::size_t receivedLength = received.DataLength();
  // The comparison keeps the unsigned subtraction from wrapping when less than a header arrived.
  const std::size_t receivedPayload = receivedLength > tg::kHeaderSize ? receivedLength - tg::kHeaderSize : 0;
  if (row->payloadRule == PayloadRule::kSegmentTimings) {
    // The count comes from outside: more records than a telegram holds, or
    // than arrived, are refused.
    const int count = received.GetPayloadU16(kTimingCountField);
    // With a count of 3 the payload must hold 12 + 3 * 140 = 432 bytes; if 400 arrived, the
    // telegram is marked with refusal 3.
    const std::size_t wanted = kTimingHeaderSize + static_cast<std::size_t>(count) * kTimingRecordSize;
    if (receivedPayload < kTimingCountField + 2 || count > kMaxTimingRecords || wanted > receivedPayload) {
      // The refusal is only noted here. The socket thread answers a refused request with this code
      // instead of routing it.
      telegram->SetRefusal(3);
    }
  }
  // A reply of a variable length keeps what came (the answer to a member's
  // controller query carries the identity and group name); a request keeps
  // none, so what is echoed never holds what a peer put there.
  if (row->payloadRule == PayloadRule::kVariable && !received.IsRequest()) {
    // This must be set before the length is worked out below, because GetPayloadSize returns it
    // for this rule.
    telegram->variableLength_ = static_cast<int>(std::min(receivedPayload, tg::kMaxPayload));
  }
  const std::size_t length = tg::kHeaderSize + static_cast<std::size_t>(telegram->GetPayloadSize());
  telegram->SetDataLength(static_cast<std::uint32_t>(length));
  // Bytes the sender did not send are zero, never what a buffer held before.
  if (length > receivedLength) std::memset(telegram->Data() + receivedLength, 0, length - receivedLength);
  // The header's length field is rewritten to agree with the size kept, whatever length the sender
  // stated.
  tg::WriteU16(telegram->Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(telegram->GetPayloadSize()));
  return telegram;
}

int CHx5mTelegramOfId::GetPayloadSize() const {
  switch (row_.payloadRule) {
    case PayloadRule::kFixed:
      return row_.payloadSize;
    case PayloadRule::kVariable:
      return variableLength_;
    case PayloadRule::kSegmentTimings: {
      int count = GetPayloadU16(kTimingCountField);
      // The count may come from a peer, so the cap bounds the size even for a telegram already
      // marked as refused.
      if (count > kMaxTimingRecords) count = kMaxTimingRecords;
      return kTimingHeaderSize + kTimingRecordSize * count;
    }
  }
  return row_.payloadSize;
}

// The result is -1 for an id that is not forwarded, so callers must test for it before posting.
int CHx5mTelegramOfId::GetForwardMessage() const {
  return row_.handling == Handling::kForward ? row_.forwardMessage : -1;
}

// A row can rule out the reply for good, or merely allow it to be left out; in the second case the
// telegram's own flag decides.
bool CHx5mTelegramOfId::IsNoReply() const { return row_.noReply || (row_.noReplyFlag && noReplyFlag_); }

// Handles a request as its row says. False means that no answer goes out, as for kNotAnswered;
// refusals go through PrepareReply with their code.
bool CHx5mTelegramOfId::Execute(CHx5mSeqBase& thread) {
  switch (row_.handling) {
    case Handling::kAnswered:
      return true;
    case Handling::kForward:
      // The slot is read once into a local, so the null test and the call see the same pointer
      // even if a registration comes between. Without a body a forwarded request still counts as
      // done.
      if (const TelegramExecuteBody body = Bodies()[row_.id].execute) return body(*this, thread);
      return true;
    case Handling::kNotAnswered:
      return false;
    case Handling::kRefused1:
      return PrepareReply(1);
    case Handling::kRefused3:
      return PrepareReply(3);
    case Handling::kRequestHook:
      return CallTelegramHook(thread, row_.requestHook, *this);
    case Handling::kBody:
      // Here a missing body is refused with 1, unlike the forwarded case above.
      if (const TelegramExecuteBody body = Bodies()[row_.id].execute) return body(*this, thread);
      return PrepareReply(1);
  }
  return true;
}

// Hands a reply to the thread. A registered body takes the place of the reply hook; as long as
// none is registered, the hook is called, even if the row allows a body.
bool CHx5mTelegramOfId::Dispatch(CHx5mSeqBase& thread) {
  if (row_.dispatchBody) {
    if (const TelegramDispatchBody body = Bodies()[row_.id].dispatch) return body(*this, thread);
  }
  return CallTelegramHook(thread, row_.replyHook, *this);
}

// Having nothing to build is a success: both a row without a build step and an empty slot give
// true, so false can only come from a body.
bool CHx5mTelegramOfId::Build() {
  if (!row_.build) return true;
  if (const TelegramBuildBody body = Bodies()[row_.id].build) return body(*this);
  return true;
}
