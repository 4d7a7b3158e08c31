/*
 * Builds telegrams, reads their header and payload fields, and turns a received request into its
 * reply within the same buffer. Beside the raw bytes each telegram keeps the address, name, port
 * and id of both ends, from which the lookup keys are made. SetDestination fills the destination
 * of a request, while PrepareReply takes it from the recorded source. TickTimeout and CountRetry
 * keep the counters that tell when a wait or the number of resends is used up.
 */
#include "agent/hx5m_telegram.h"

#include <cstdio>
#include <cstring>

#include "common/system_info.h"
#include "platform/cp932.h"

namespace tg = hx5::telegram;

namespace {

// Reply waits, in ticks of 250 ms.
constexpr std::uint32_t kConsoleWaitTicks = 20;
constexpr std::uint32_t kMemberCommandWaitTicks = 4;
// At 250 ms a tick this is 10 seconds; the 20 ticks for the console are 5 seconds and the 4 for
// member commands are 1 second.
constexpr std::uint32_t kDefaultWaitTicks = 40;

constexpr std::uint8_t kVersion = 1;

// The name "PC1" with port 5000 and id 29 gives "PC1:5000:29". Two 32-bit numbers with their
// colons take at most 22 characters, so the buffer holds them.
std::string MakeKey(const std::string& name, std::uint32_t port, std::uint32_t id) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ":%u:%u", port, id);
  return name + numbers;
}

// A leading blank marks a text as an identity; the form bytes of the header are set from this
// test.
bool BeginsWithBlank(const std::string& text) { return !text.empty() && text[0] == ' '; }

}  // namespace

CHx5mTelegram::CHx5mTelegram(std::uint8_t id) : CIpcData(static_cast<std::uint32_t>(id)) {
  SetDataLength(kInitialLength);
  std::uint8_t* header = Data();
  header[tg::kMarkerOffset] = tg::kMarker;
  header[tg::kResultOffset] = tg::kRequest;
  header[tg::kIdOffset] = id;
  header[tg::kVersionOffset] = kVersion;
  destinationId_ = id;
}

CHx5mTelegram::CHx5mTelegram() : CHx5mTelegram(std::uint8_t{0}) {}

CHx5mTelegram::~CHx5mTelegram() = default;

void CHx5mTelegram::CopyFields(const CHx5mTelegram& other) {
  // Without this test, copying a telegram onto itself would clear its retry and tick counters.
  if (&other == this) return;
  CopyFrom(other);
  // The copy starts its own waiting, so the counters of the source are not taken over.
  retryCount_ = 0;
  tickCount_ = 0;
  ownerThreadId_ = other.ownerThreadId_;
  sourceAddress_ = other.sourceAddress_;
  sourceName_ = other.sourceName_;
  sourcePort_ = other.sourcePort_;
  sourceId_ = other.sourceId_;
  peerKind_ = other.peerKind_;
  destinationAddress_ = other.destinationAddress_;
  destinationName_ = other.destinationName_;
  destinationPort_ = other.destinationPort_;
  destinationId_ = other.destinationId_;
}

// The result is a CHx5mTelegramGeneric whatever the type of this telegram: bytes and addressing
// are kept, overridden behaviour is not.
std::unique_ptr<CHx5mTelegram> CHx5mTelegram::CreateGenericCopy() const {
  auto copy = std::make_unique<CHx5mTelegramGeneric>();
  copy->CopyFields(*this);
  return copy;
}

std::string CHx5mTelegram::GetDestinationKey() const {
  return MakeKey(destinationName_, destinationPort_, destinationId_);
}

std::string CHx5mTelegram::GetSourceKey() const {
  return MakeKey(sourceName_, sourcePort_, sourceId_);
}

bool CHx5mTelegram::Execute(CHx5mSeqBase& /*thread*/) { return true; }

bool CHx5mTelegram::Dispatch(CHx5mSeqBase& /*thread*/) { return true; }

void CHx5mTelegram::SetSource(std::string_view address, std::uint32_t port,
                              std::string_view name) {
  sourceAddress_ = address;
  sourceName_ = name;
  sourcePort_ = port;
}

void CHx5mTelegram::SetDestination(std::string_view address, std::uint32_t port,
                                   std::string_view name) {
  destinationName_ = name;
  // An empty address means broadcast, and then the form is broadcast even for a name with a
  // leading blank. With an address and no leading blank, the form byte stays as it was.
  if (address.empty()) {
    destinationAddress_ = kBroadcastAddress;
    Data()[tg::kAddresseeFormOffset] = tg::kFormBroadcast;
  } else {
    destinationAddress_ = address;
    if (BeginsWithBlank(destinationName_)) Data()[tg::kAddresseeFormOffset] = tg::kFormIdentity;
  }
  destinationPort_ = port;
  destinationId_ = GetId();
}

void CHx5mTelegram::UpdateLength() {
  const int payload = GetPayloadSize();
  // The marker byte tells the two header forms apart. Only the marked form has a payload length
  // field to fill.
  if (Data()[tg::kMarkerOffset] == tg::kMarker) {
    tg::WriteU16(Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
    SetDataLength(static_cast<std::uint32_t>(payload) + tg::kHeaderSize);
  } else {
    // The older three-byte header form.
    SetDataLength(static_cast<std::uint32_t>(payload) + 3);
  }
}

bool CHx5mTelegram::PrepareReply(std::uint8_t code) {
  // Saved first, because the addressee fields are overwritten with the requester's below.
  const std::string requestAddressee = GetAddresseeText();
  // Receive checked that the request was addressed to our own kind.
  const std::uint16_t ownKind = GetAddresseeKind();

  destinationAddress_ = sourceAddress_;
  destinationName_ = sourceName_;
  destinationPort_ = sourcePort_;
  destinationId_ = sourceId_;

  std::uint8_t* header = Data();
  header[tg::kVersionOffset] = kVersion;
  SetHeaderText(tg::kAddresseeTextOffset, sourceName_);
  SetAddresseeKind(static_cast<std::uint16_t>(peerKind_));
  tg::WriteU16(header, tg::kSenderKindOffset, ownKind);

  // The sender text depends on who asked. For a controller service, equal texts mean that the
  // sender field still names the requester: after a request from "PC1" to "SRV" both fields read
  // "PC1" here, so "SRV" is put back as the sender. If they differ, the sender text is kept.
  if (peerKind_ == tg::kNodeKindConsole) {
    SetHeaderText(tg::kSenderTextOffset, "127.0.0.1");
  } else if (peerKind_ == tg::kNodeKindDomainMonitor ||
             peerKind_ == tg::kNodeKindDomainInstaller) {
    SetHeaderText(tg::kSenderTextOffset, GetOwnIdText());
  } else if (ownKind != tg::kNodeKindControllerService ||
             GetSenderText() == GetAddresseeText()) {
    // Echo the addressee so that the requester's key finds its request.
    SetHeaderText(tg::kSenderTextOffset, requestAddressee);
  }
  // Both form bytes follow from the final texts, so they are set after the last change to them.
  header[tg::kSenderFormOffset] = BeginsWithBlank(GetSenderText()) ? 1 : 0;
  header[tg::kAddresseeFormOffset] = BeginsWithBlank(GetAddresseeText()) ? 1 : 0;

  SetDataLength(static_cast<std::uint32_t>(GetPayloadSize()) + tg::kHeaderSize);
  Data()[tg::kResultOffset] = code;
  return code == 0;
}

bool CHx5mTelegram::TickTimeout() {
  ++tickCount_;
  std::uint32_t limit = kDefaultWaitTicks;
  bool laterWaitsShorter = true;
  switch (GetAddresseeKind()) {
    case tg::kNodeKindConsole:
      limit = kConsoleWaitTicks;
      break;
    case tg::kNodeKindMemberService: {
      const std::uint8_t id = GetId();
      // Id 81 counts as a command only if its first payload word is 0. GetPayloadU16 also answers
      // 0 when the payload is too short, so an empty 81 gets the short wait too.
      const bool command = id == 29 || id == 30 || id == 31 || (id == 81 && GetPayloadU16(0) == 0);
      limit = command ? kMemberCommandWaitTicks : kDefaultWaitTicks;
      break;
    }
    case tg::kNodeKindDomainMonitor:
      break;
    default:
      laterWaitsShorter = false;
      break;
  }
  // The first wait lasts one tick more than the limit. For the console that is tick 21 at first
  // and tick 20 after a resend; kinds not listed above need tick 41 each time.
  if (retryCount_ == 0 || !laterWaitsShorter) return tickCount_ > limit;
  return tickCount_ >= limit;
}

bool CHx5mTelegram::CountRetry() {
  ++retryCount_;
  // The first kMaxResends calls answer false; the next one answers true, and the resends are used
  // up.
  return retryCount_ > static_cast<std::uint32_t>(kMaxResends);
}

std::uint16_t CHx5mTelegram::GetAddresseeKind() const {
  return tg::ReadU16(Data(), tg::kAddresseeKindOffset);
}

void CHx5mTelegram::SetAddresseeKind(std::uint16_t kind) {
  tg::WriteU16(Data(), tg::kAddresseeKindOffset, kind);
}

std::uint16_t CHx5mTelegram::GetSenderKind() const {
  return tg::ReadU16(Data(), tg::kSenderKindOffset);
}

std::string CHx5mTelegram::GetAddresseeText() const {
  const char* field = reinterpret_cast<const char*>(Data() + tg::kAddresseeTextOffset);
  // The length is limited to the field size, as a text that fills the field need not end in a zero
  // byte.
  return std::string(field, hx5::cp932::FieldLength(field, tg::kTextSize));
}

std::string CHx5mTelegram::GetSenderText() const {
  const char* field = reinterpret_cast<const char*>(Data() + tg::kSenderTextOffset);
  return std::string(field, hx5::cp932::FieldLength(field, tg::kTextSize));
}

std::uint16_t CHx5mTelegram::GetPayloadU16(std::size_t offset) const {
  const std::size_t at = tg::kPayloadOffset + offset;
  // Both bytes must lie within the data. A value beyond the end reads as 0, which callers cannot
  // tell from a stored 0.
  if (at + 2 > DataLength()) return 0;
  return tg::ReadU16(Data(), at);
}

void CHx5mTelegram::SetPayloadU16(std::size_t offset, std::uint16_t value) {
  const std::size_t at = tg::kPayloadOffset + offset;
  // The record grows so that the value fits, but a write inside it never shortens it.
  if (at + 2 > DataLength()) SetDataLength(static_cast<std::uint32_t>(at + 2));
  tg::WriteU16(Data(), at, value);
}

void CHx5mTelegram::SetHeaderText(std::size_t offset, std::string_view text) {
  char* field = reinterpret_cast<char*>(Data() + offset);
  // Clearing the whole field keeps the tail of a longer earlier text out of the header.
  std::memset(field, 0, tg::kTextSize);
  hx5::cp932::CopyToField(field, tg::kTextSize, text);
}
