/*
 * Builds, addresses, sends and receives telegrams; each object holds the datagram image and,
 * beside it, the addresses and names of both ends. Receive reads a datagram, fills the source
 * fields and tests it, with the sender check last. PrepareReply turns the same object round,
 * making those source fields the destination, and Send logs a copy with the access codes zeroed
 * and then sends the image. For requests the addressing methods set fields and header together,
 * while TickTimeout and CountRetry keep the wait and the resends. The source and destination keys
 * pair a reply with its request.
 */
#include "agent/telegrams/telegram.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "agent/telegrams/id_table.h"
#include "agent/telegrams/sender_check.h"
#include "agent/telegrams/telegram_socket.h"
#include "common/iiflog/log_record.h"
#include "common/iiflog/log_writer.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"

namespace tg = hx5::telegram;

namespace {

// Reply waits, in ticks of 250 ms.
constexpr std::uint32_t kConsoleWaitTicks = 20;
// At 250 ms a tick these 4 ticks are 1 second, the console's 20 are 5 seconds and the default 40
// are 10 seconds.
constexpr std::uint32_t kMemberCommandWaitTicks = 4;
constexpr std::uint32_t kDefaultWaitTicks = 40;

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxBroadcasts = 64;

// Ids of the setup tools' controller search and query, and those a domain
// monitor may send without being the registered one.
constexpr std::uint8_t kControllerSearchId = 229;
constexpr std::uint8_t kControllerQueryId = 230;
constexpr std::uint8_t kRegistrationId = 129;
constexpr std::uint8_t kNodeConfigurationId = 210;

// The management-data reply whose access code only authenticated consoles
// and the registered domain monitor get.
constexpr std::uint8_t kGroupRecordId = 118;
constexpr std::size_t kGroupRecordCodeField = 132;

// Name "PC1", port 9000 and id 35 give "PC1:9000:35". The name is compared as text, so a host name
// and the address of the same host make different keys. Two numbers of ten digits, the colons and
// the terminator take 23 of the 32 bytes.
std::string MakeKey(const std::string& name, std::uint32_t port, std::uint32_t id) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ":%u:%u", port, id);
  return name + numbers;
}

bool BeginsWithBlank(std::string_view text) { return !text.empty() && text[0] == ' '; }

// offset counts from the start of the payload. A field that begins past the datagram's end is left
// alone, and one that is cut short is zeroed as far as it goes: with 20 bytes left of 50, 20 are
// zeroed.
void ZeroPayloadField(std::uint8_t* datagram, std::size_t length, std::size_t offset, std::size_t size) {
  const std::size_t from = tg::kPayloadOffset + offset;
  if (from >= length) return;
  std::memset(datagram + from, 0, std::min(size, length - from));
}

// The group record's access code goes to an authenticated console endpoint
// and to the registered domain monitor, no one else.
bool MayHaveGroupAccessCode(std::uint32_t to, std::uint16_t port, std::uint16_t kind) {
  // The session decides whatever kind is given; kind matters only for the monitor's test below.
  if (hx5m::IsConsoleAuthenticated(to, port)) return true;
  if (kind != tg::kNodeKindDomainMonitor) return false;
  const CHx5mConfigData* config = hx5m::GetConfigData();
  return config != nullptr &&
         config->GetU16(CHx5mConfigData::kManagerNodeKindField) == CHx5mConfigData::kManagedByDomainMonitor &&
         CHx5mSenderCheck::AddressTextNames(config->GetManagerAddress(0), to);
}

void WriteTelegramLog(int nodeKind, const std::vector<std::uint8_t>& image, const std::string& address) {
  hx5::iiflog::WriteIifLog(nodeKind, hx5::iiflog::kEventTelegram, image.data(), 0, address.c_str(), nullptr);
}

}  // namespace

// A new telegram is a request until a received datagram or PrepareReply overwrites the header. The
// length is set first so that the header bytes exist before they are written.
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

// The retry and tick counts start at zero instead of being copied, so the copy has its full wait
// and all its resends. The self test keeps a telegram copied onto itself from losing its own
// counts.
void CHx5mTelegram::CopyFields(const CHx5mTelegram& other) {
  if (&other == this) return;
  CopyFrom(other);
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
  arrivalAddress_ = other.arrivalAddress_;
  refusal_ = other.refusal_;
}

std::unique_ptr<CHx5mTelegram> CHx5mTelegram::CreateGenericCopy() const {
  auto copy = std::make_unique<CHx5mTelegramGeneric>();
  copy->CopyFields(*this);
  return copy;
}

// For a request this is the key its reply must show as source key: Receive fills sourceName_,
// sourcePort_ and sourceId_ from the reply, and PrepareReply on the other side echoes the
// addressee so that the names agree.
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
  // An empty address means broadcast. With an address given, the form byte changes only for a name
  // that begins with a blank, which is an identity; for other names it stays as it was.
  if (address.empty()) {
    destinationAddress_ = kBroadcastAddress;
    Data()[tg::kAddresseeFormOffset] = tg::kFormBroadcast;
  } else {
    destinationAddress_ = address;
    if (BeginsWithBlank(destinationName_)) Data()[tg::kAddresseeFormOffset] = tg::kFormIdentity;
  }
  destinationPort_ = port;
  // The id is taken from the header at this moment, so the id must be set before the destination
  // is.
  destinationId_ = GetId();
}

// ---- sending and receiving

std::vector<std::uint8_t> CHx5mTelegram::LogCopy() const {
  // The codes are zeroed in a copy because the telegram itself must still go out, or be handled,
  // with them.
  std::vector<std::uint8_t> image(Data(), Data() + DataLength());
  // The log reads as much payload as the header announces: never past the copy.
  if (image.size() < tg::kHeaderSize) image.resize(tg::kHeaderSize, 0);
  const std::size_t payload = image.size() - tg::kHeaderSize;
  // If the header announces 200 bytes and the copy holds 120, the copy's field is set to 120; the
  // telegram's own header is untouched.
  if (tg::ReadU16(image.data(), tg::kPayloadLengthOffset) > payload) {
    tg::WriteU16(image.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
  }
  if (const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(GetId())) {
    std::uint16_t offsets[2];
    // Some fields count only in replies, hence the direction. Two offsets are the most a row can
    // give.
    const std::size_t n = hx5m::SecretFieldsOf(*row, !IsRequest(), offsets);
    for (std::size_t i = 0; i < n; ++i) {
      ZeroPayloadField(image.data(), image.size(), offsets[i], hx5m::kSecretFieldSize);
    }
  }
  return image;
}

int CHx5mTelegram::Send(CHx5mTelegramSocket& socket, std::uint32_t resolved) {
  // A request that was not answered has no destination: nothing goes out.
  if (destinationAddress_.empty() || destinationPort_ == 0) return 0;
  const auto port = static_cast<std::uint16_t>(destinationPort_);

  // Here the code is zeroed in the telegram itself, before it is logged or sent. A destination
  // that is no dotted address cannot be checked, so it loses the code too. PrepareReply has put
  // the requester's kind into the addressee field, which is the kind tested.
  if (IsId(kGroupRecordId) && !IsRequest()) {
    const auto to = hx5::ParseDottedIpv4(destinationAddress_);
    if (!to || !MayHaveGroupAccessCode(*to, port, GetAddresseeKind())) {
      ZeroPayloadField(Data(), DataLength(), kGroupRecordCodeField, hx5m::kSecretFieldSize);
    }
  }
  const int logKind = GetSenderKind();
  const std::vector<std::uint8_t> image = LogCopy();

  if (destinationAddress_ != kBroadcastAddress) {
    // A resolved address of 0 means that there is nowhere to send. The attempt is still logged,
    // under the unresolved text, and 0 is returned as for nothing sent.
    if (resolved == 0) {
      WriteTelegramLog(logKind, image, destinationAddress_);
      return 0;
    }
    WriteTelegramLog(logKind, image, hx5::DottedIpv4(resolved));
    return static_cast<int>(socket.SendDatagram(resolved, port, Data(), DataLength(),
                                                socket.SourceAddressFor(*this, resolved)));
  }

  // One datagram goes to each entry up to the first empty one, 64 at most. An entry that does not
  // parse gives -EINVAL without ending the loop, and the result returned is that of the last entry
  // tried.
  const InterfaceAddressList broadcasts = socket.BroadcastList();
  int result = 0;
  for (std::size_t i = 0; i < kMaxBroadcasts; ++i) {
    const std::string entry = AddressListEntry(broadcasts, i);
    if (entry.empty()) break;
    WriteTelegramLog(logKind, image, entry);
    const auto to = hx5::ParseDottedIpv4(entry);
    result = to ? static_cast<int>(socket.SendDatagram(*to, port, Data(), DataLength(),
                                                        socket.SourceAddressFor(*this, *to)))
                : -EINVAL;
  }
  return result;
}

int CHx5mTelegram::Receive(CHx5mTelegramSocket& socket, std::uint16_t ownKind) {
  // The data is opened to the full size so that the read has room; it is cut to the datagram's
  // real length once that has been tested.
  SetDataLength(static_cast<std::uint32_t>(tg::kMaxDatagram));
  hx5::UdpSocket::Received info;
  const int error = socket.ReadDatagram(Data(), tg::kMaxDatagram, info);
  // This value lets the caller tell an empty socket from 0, which stands for a failed read or a
  // datagram that was read but not taken.
  if (error == EAGAIN) return kNothingWaiting;
  if (error != 0) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, "telegram socket", "read error",
                         "Telegram socket: a datagram could not be read (errno %d)", error);
    return 0;
  }
  // The source fields are filled before the first test because refuse names them in its log line.
  sourceAddress_ = hx5::DottedIpv4(info.source);
  sourcePort_ = info.sourcePort;
  arrivalAddress_ = info.localAddress;

  const auto refuse = [&](const char* reason) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sourceAddress_, reason,
                         "Telegram from %s:%u (%zu bytes) dropped: %s", sourceAddress_.c_str(),
                         static_cast<unsigned>(sourcePort_), info.fullLength, reason);
    return 0;
  };

  // The length tests come before any header field is read, so that no field is taken from bytes
  // the datagram did not bring.
  if (info.fullLength < tg::kMinDatagram) return refuse("datagram too short");
  if (info.fullLength > tg::kMaxDatagram) return refuse("datagram too long");
  SetDataLength(static_cast<std::uint32_t>(info.fullLength));
  sourceId_ = GetId();
  if (Data()[tg::kMarkerOffset] != tg::kMarker) return refuse("not a telegram");
  sourceName_ = GetSenderText();
  destinationName_ = GetAddresseeText();
  peerKind_ = GetSenderKind();
  // The match must be exact: a payload field of 100 needs a datagram of 100 bytes plus the header,
  // so neither a cut nor a padded one passes.
  if (info.fullLength != GetPayloadLengthField() + tg::kHeaderSize) return refuse("wrong payload length");
  if (!socket.IsAddressedHere(info.destination)) return refuse("not sent to this service's address");
  if (GetAddresseeKind() != ownKind) return refuse("addressed to another node kind");

  const std::uint8_t id = GetId();
  const bool searchOrQuery = id == kControllerSearchId || id == kControllerQueryId;
  // On a controller the addressee text is tested except for telegrams of a domain monitor and for
  // the search and query ids, which may come without a name.
  if (ownKind == tg::kNodeKindControllerService) {
    if (peerKind_ != tg::kNodeKindDomainMonitor && !searchOrQuery) {
      if (destinationName_.empty()) return refuse("no addressee");
      // An address or host name is taken as it is; an identity must be ours.
      if (BeginsWithBlank(destinationName_) && destinationName_ != GetSetUpId()) {
        return refuse("addressed to another identity");
      }
    }
  } else if (IsRequest() && searchOrQuery) {
    // Only requests are barred; a member still takes replies with these two ids.
    return refuse("controller search sent to a member");
  }
  if (peerKind_ == tg::kNodeKindDomainMonitor && id != kRegistrationId && id != kNodeConfigurationId) {
    const CHx5mConfigData* config = hx5m::GetConfigData();
    const auto entry = config ? config->GetManagerAddressField(0)
                              : std::array<std::uint8_t, CHx5mConfigData::kManagerAddressSize>{};
    // The sender field is compared as raw bytes over the entry's whole size, so what follows the
    // end of the text must match as well. This tests the name the sender claims; the sender check
    // below tests its real address.
    if (std::memcmp(Data() + tg::kSenderTextOffset, entry.data(), entry.size()) != 0) {
      return refuse("not the registered domain monitor");
    }
  }
  // Until the control has its first UPS status (or while it stops), only
  // replies are taken.
  if (IsRequest() && hx5m::IsControlBusy()) return 0;

  // The sender check runs after the header tests because it pairs replies by the source key, which
  // needs the name, port and id filled above, and because it may have to resolve host names.
  const CHx5mSenderCheck::Result check = socket.SenderCheck().Check(*this, info.source, info.sourcePort);
  if (check.verdict == CHx5mSenderCheck::Verdict::kDrop) return refuse(check.reason);
  if (check.verdict == CHx5mSenderCheck::Verdict::kRefuse) {
    // A refused telegram is not dropped: it is logged and its length returned like an accepted
    // one, with refusal_ holding the result 3 for its answer.
    refusal_ = 3;
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sourceAddress_, check.reason,
                         "Telegram %u from %s:%u refused: %s", static_cast<unsigned>(id),
                         sourceAddress_.c_str(), static_cast<unsigned>(sourcePort_), check.reason);
  }
  WriteTelegramLog(ownKind, LogCopy(), sourceAddress_);
  return static_cast<int>(info.fullLength);
}

// ---- addressing

void CHx5mTelegram::SetSourceHeader(std::string_view address, std::uint32_t port,
                                    std::uint16_t kind, std::string_view name) {
  SetSource(address, port, name);
  SetHeaderText(tg::kSenderTextOffset, name);
  tg::WriteU16(Data(), tg::kSenderKindOffset, kind);
  if (name.empty() || BeginsWithBlank(name)) Data()[tg::kSenderFormOffset] = 1;
}

// The address is where the datagram goes; the name is what the addressee field says and what the
// destination key is made of.
void CHx5mTelegram::SetDestinationHeader(std::string_view address, std::uint32_t port,
                                         std::uint16_t kind, std::string_view name) {
  SetDestination(address, port, name);
  SetHeaderText(tg::kAddresseeTextOffset, name);
  SetAddresseeKind(kind);
}

// Without configuration the address stays empty and the port 0. SetDestination then marks a
// broadcast, but Send stops at port 0, so nothing goes out.
void CHx5mTelegram::AddressToDomainMonitor() {
  std::string monitor;
  std::uint16_t port = 0;
  if (const CHx5mConfigData* config = hx5m::GetConfigData()) {
    monitor = config->GetManagerAddress(0);
    port = config->GetManagerPort(0);
  }
  SetDestinationHeader(monitor, port, tg::kNodeKindDomainMonitor, monitor);
  SetSourceHeader(GetConfiguredIpAddress(), GetMemberUdpPort(), hx5m::GetOwnNodeKind(), GetOwnIdText());
}

void CHx5mTelegram::AddressToConsole() {
  std::string console;
  std::uint16_t port = 0;
  if (const CHx5mConfigData* config = hx5m::GetConfigData()) {
    console = config->GetText(CHx5mConfigData::kConsoleAddressField, CHx5mConfigData::kConsoleAddressSize);
    port = config->GetU16(CHx5mConfigData::kConsolePortField);
  }
  SetDestinationHeader(console, port, tg::kNodeKindConsole, console);
  // A console sees loopback as the sender's text, as it does in the replies PrepareReply makes.
  SetSourceHeader(kLoopbackAddress, GetMemberUdpPort(), hx5m::GetOwnNodeKind(), GetOwnIdText());
}

void CHx5mTelegram::AddressToController(std::string_view address, std::uint32_t port,
                                        std::string_view controllerName, std::string_view ownName) {
  SetDestinationHeader(address, port, tg::kNodeKindControllerService, controllerName);
  SetSourceHeader(GetConfiguredIpAddress(), GetMemberUdpPort(), hx5m::GetOwnNodeKind(), ownName);
}

void CHx5mTelegram::AddressToMember(std::string_view address, std::uint32_t port,
                                    std::string_view memberName, bool useIdentity,
                                    std::string_view ownName) {
  // With useIdentity the caller's ownName is ignored and the set-up id stands as the sender.
  const std::string identity = useIdentity ? GetSetUpId() : std::string(ownName);
  SetSourceHeader(GetConfiguredIpAddress(), GetMemberUdpPort(), hx5m::GetOwnNodeKind(), identity);
  SetDestinationHeader(address, port, tg::kNodeKindMemberService, memberName);
  Data()[tg::kVersionOffset] = kVersion;
}

// Answers true whenever there is nothing to compare: another sender kind, no configuration, no
// monitor registered or a registered port of 0. It is false only when a monitor is registered and
// the sender field differs from its entry.
bool CHx5mTelegram::CheckDomainMonitorSender() const {
  if (GetSenderKind() != tg::kNodeKindDomainMonitor) return true;
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) return true;
  if (config->GetU16(CHx5mConfigData::kManagerNodeKindField) != tg::kNodeKindDomainMonitor ||
      config->GetManagerPort(0) == 0) {
    return true;
  }
  const auto entry = config->GetManagerAddressField(0);
  return std::memcmp(Data() + tg::kSenderTextOffset, entry.data(), entry.size()) == 0;
}

// ---- replies and waits

void CHx5mTelegram::UpdateLength() {
  const int payload = GetPayloadSize();
  if (Data()[tg::kMarkerOffset] == tg::kMarker) {
    // The header field counts the payload alone, while the data length includes the header.
    tg::WriteU16(Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
    SetDataLength(static_cast<std::uint32_t>(payload) + tg::kHeaderSize);
  } else {
    // The older three-byte header form.
    SetDataLength(static_cast<std::uint32_t>(payload) + 3);
  }
}

bool CHx5mTelegram::PrepareReply(std::uint8_t code) {
  // The reply is built in the request's own buffer, so what is still needed from the request has
  // to be read before the header is overwritten.
  const std::string requestAddressee = GetAddresseeText();
  // Receive checked that the request was addressed to our own kind.
  const std::uint16_t ownKind = GetAddresseeKind();

  // The reply goes to the address and port the request really came from, while the header gets the
  // name the requester gave itself.
  destinationAddress_ = sourceAddress_;
  destinationName_ = sourceName_;
  destinationPort_ = sourcePort_;
  destinationId_ = sourceId_;

  std::uint8_t* header = Data();
  header[tg::kVersionOffset] = kVersion;
  SetHeaderText(tg::kAddresseeTextOffset, sourceName_);
  SetAddresseeKind(static_cast<std::uint16_t>(peerKind_));
  tg::WriteU16(header, tg::kSenderKindOffset, ownKind);

  // The sender text depends on who asked. In the last test the addressee field already holds the
  // requester's name and the sender field still the request's text, so for a request as received
  // the two are equal and the echo follows.
  if (peerKind_ == tg::kNodeKindConsole) {
    SetHeaderText(tg::kSenderTextOffset, kLoopbackAddress);
  } else if (peerKind_ == tg::kNodeKindDomainMonitor ||
             peerKind_ == tg::kNodeKindDomainInstaller) {
    SetHeaderText(tg::kSenderTextOffset, GetOwnIdText());
  } else if (ownKind != tg::kNodeKindControllerService ||
             GetSenderText() == GetAddresseeText()) {
    // Echo the addressee so that the requester's key finds its request.
    SetHeaderText(tg::kSenderTextOffset, requestAddressee);
  }
  // The form bytes are derived from the finished texts, so they must come after both have been
  // written.
  header[tg::kSenderFormOffset] = BeginsWithBlank(GetSenderText()) ? 1 : 0;
  header[tg::kAddresseeFormOffset] = BeginsWithBlank(GetAddresseeText()) ? 1 : 0;

  SetDataLength(static_cast<std::uint32_t>(GetPayloadSize()) + tg::kHeaderSize);
  Data()[tg::kResultOffset] = code;
  // True only for result 0; a refusal with 3 answers false although the reply is ready to send.
  return code == 0;
}

// Counts one tick and tells whether the wait is over. The first wait for a console ends on tick
// 21, since 20 must be exceeded, and after a resend on tick 20.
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
      // GetPayloadU16 answers 0 for a payload that is too short, so an 81 without payload gets the
      // short wait as well.
      const bool command = id == 29 || id == 30 || id == 31 || (id == 81 && GetPayloadU16(0) == 0);
      limit = command ? kMemberCommandWaitTicks : kDefaultWaitTicks;
      break;
    }
    case tg::kNodeKindDomainMonitor:
      break;
    default:
      // For the remaining kinds a wait after a resend is as long as the first: it ends on tick 41.
      laterWaitsShorter = false;
      break;
  }
  if (retryCount_ == 0 || !laterWaitsShorter) return tickCount_ > limit;
  return tickCount_ >= limit;
}

// The first kMaxResends calls answer false and the next one true, which means that the resends are
// used up.
bool CHx5mTelegram::CountRetry() {
  ++retryCount_;
  return retryCount_ > static_cast<std::uint32_t>(kMaxResends);
}

// ---- fields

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
  return tg::ReadHeaderText(Data(), tg::kAddresseeTextOffset);
}

std::string CHx5mTelegram::GetSenderText() const {
  return tg::ReadHeaderText(Data(), tg::kSenderTextOffset);
}

std::uint16_t CHx5mTelegram::GetPayloadLengthField() const {
  return tg::ReadU16(Data(), tg::kPayloadLengthOffset);
}

std::uint16_t CHx5mTelegram::GetPayloadU16(std::size_t offset) const {
  const std::size_t at = tg::kPayloadOffset + offset;
  // Both bytes must be present. A missing field reads as 0, so a caller cannot tell it from a
  // stored 0.
  if (at + 2 > DataLength()) return 0;
  return tg::ReadU16(Data(), at);
}

void CHx5mTelegram::SetPayloadU16(std::size_t offset, std::uint16_t value) {
  const std::size_t at = tg::kPayloadOffset + offset;
  // Writing past the end lengthens the data instead of failing: offset 10 makes a payload of at
  // least 12 bytes. The payload length field in the header is not changed here.
  if (at + 2 > DataLength()) SetDataLength(static_cast<std::uint32_t>(at + 2));
  tg::WriteU16(Data(), at, value);
}

std::string CHx5mTelegram::GetPayloadText(std::size_t offset, std::size_t size) const {
  const std::size_t at = tg::kPayloadOffset + offset;
  // A field past the end gives an empty text and a cut one is read as far as it goes. In the
  // sender check an empty text names no address, so a removal too short for its member field
  // passes only from loopback.
  if (at >= DataLength()) return {};
  const std::size_t room = std::min<std::size_t>(size, DataLength() - at);
  const char* field = reinterpret_cast<const char*>(Data() + at);
  return std::string(field, hx5::cp932::FieldLength(field, room));
}

void CHx5mTelegram::SetHeaderText(std::size_t offset, std::string_view text) {
  tg::WriteHeaderText(Data(), offset, text);
}
