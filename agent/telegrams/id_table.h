// The telegram ids the service knows, one row each: how big the payload
// is, how a request is handled (answered as it is, refused, not answered,
// forwarded to the control, taken by a hook of the receiving thread, or
// executed by the id's own body), which hooks its requests and replies
// reach, whether the service sends it, who may send it and which payload
// fields hold access codes. Ids without a row have no class: such
// telegrams are logged and dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx5m {

enum class PayloadRule : std::uint8_t {
  kFixed,           // payloadSize
  kVariable,        // a length the object carries (0 when received)
  kSegmentTimings,  // 12 + 140 x n, n the u16 at payload +10
};

enum class Handling : std::uint8_t {
  kAnswered,     // the payload goes back unchanged with result 0
  kNotAnswered,  // nothing goes back; the requester times out
  kRefused1,     // result 1: not served
  kRefused3,     // result 3: refused
  kRequestHook,  // the receiving thread's request hook answers
  kForward,      // passed to the control thread as forwardMessage
  kBody,         // the id's own execute body (which may call requestHook)
};

// Request and reply hooks of the sequence base that the ids reach.
enum class Hook : std::uint8_t {
  kNone,
  kReply000, kReply035, kReply110, kReply112, kReply113, kReply118, kReply119, kReply120,
  kReply121, kReply122, kReply124, kReply129, kReply131, kReply140, kReply141, kReply165,
  kReply166, kReply181, kReply210, kReply230,
  kRequest035, kRequest081, kRequest089, kRequest090, kRequest091, kRequest092, kRequest093,
  kRequest113, kRequest124, kRequest127, kRequest130, kRequest141, kRequest163, kRequest164,
  kRequest175, kRequest181, kRequest214, kRequest216, kRequest229, kRequest230,
};
inline constexpr std::size_t kHookCount = static_cast<std::size_t>(Hook::kRequest230) + 1;

// Who may send a request of the id.
enum class Access : std::uint8_t {
  kOpen,
  kConsole,           // settings and commands: an authenticated console endpoint
  kConsoleOrMonitor,  // ... or the registered domain monitor
};

// A 50-byte access-code field: zeroed in every copy that is logged.
enum class Direction : std::uint8_t { kBoth, kReply };
struct SecretField {
  std::uint16_t offset = 0;  // payload offset
  Direction direction = Direction::kBoth;
};
inline constexpr std::size_t kSecretFieldSize = 50;

struct TelegramIdRow {
  std::uint8_t id = 0;
  std::uint16_t payloadSize = 0;
  PayloadRule payloadRule = PayloadRule::kFixed;
  Handling handling = Handling::kAnswered;
  std::uint16_t forwardMessage = 0;  // kForward
  bool noReply = false;              // a request gets no reply
  bool noReplyFlag = false;          // the object says (the control sets it)
  bool sentByService = false;
  Hook requestHook = Hook::kNone;
  Hook replyHook = Hook::kNone;
  bool dispatchBody = false;         // a reply runs a body of the id
  bool build = false;                // the sender fills it with the id's Build
  Access access = Access::kOpen;
  bool memberFromControllerOnly = false;  // on a member: only from its controller
  std::uint8_t secretCount = 0;
  std::array<SecretField, 2> secrets{};
};

// The row of id; null for an id without class.
const TelegramIdRow* FindTelegramIdRow(std::uint8_t id);
// Every row in id order.
const TelegramIdRow* TelegramIdRows(std::size_t* count);

// Payload offsets of the access-code fields a request (reply false) or a
// reply of the row carries; at most 2 are written, their count answered.
std::size_t SecretFieldsOf(const TelegramIdRow& row, bool reply, std::uint16_t* offsets);

}  // namespace hx5m
