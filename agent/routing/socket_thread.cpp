#include "agent/routing/socket_thread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/routing/router.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/peer_settings.h"
#include "agent/telegrams/telegram_socket.h"
#include "common/interface_list.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_interfaces.h"
#include "platform/ipv4_resolve.h"
#include "platform/ipv4_subnet.h"
#include "platform/named_window_probe.h"

namespace tg = hx5::telegram;

namespace {

constexpr std::uint32_t kPostSpacingMs = 100;
constexpr std::uint32_t kFirstReceivedMessage = CHx5mTelegramSocket::kReceivedMessageBase;
constexpr std::uint32_t kLastReceivedMessage = CHx5mTelegramSocket::kReceivedMessageBase + 255;

// The address a telegram goes to: 0 when the name does not resolve. The
// resolver may take its time, so this runs before the send lock is taken.
std::uint32_t ResolveDestination(const std::string& address) {
  if (address.empty() || address == CHx5mTelegram::kBroadcastAddress) return 0;
  if (const auto dotted = hx5::ParseDottedIpv4(address)) return *dotted;
  for (const std::string& found : hx5::ResolveIpv4Addresses(address)) {
    if (const auto dotted = hx5::ParseDottedIpv4(found)) return *dotted;
  }
  return 0;
}

// The subnets of the PC's own interfaces that are up.
std::vector<hx5::Ipv4Subnet> OwnSubnets() {
  std::vector<hx5::Ipv4Subnet> subnets;
  if (const auto interfaces = hx5::ListIpv4Interfaces()) {
    for (const hx5::Ipv4Interface& item : *interfaces) {
      if (item.up) subnets.push_back(hx5::SubnetOf(item.address, item.netmask));
    }
  }
  return subnets;
}

std::string WithoutStars(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '*'), text.end());
  return text;
}

}  // namespace

CHx5mSocketThread::CHx5mSocketThread(CHx5mSeqBase& control, bool member)
    : CHx5mSeqBase(control.GetThreadId()),
      control_(control),
      member_(member),
      nodeKind_(member ? tg::kNodeKindMemberService : tg::kNodeKindControllerService) {}

CHx5mSocketThread::~CHx5mSocketThread() {
  WaitForEnd();
  hx5m::UnregisterTelegramSender(this);
  CloseSocket();
}

bool CHx5mSocketThread::InitInstance() {
  // Neither routed nor a step list: the thread serves its messages only.
  hx5m::RegisterTelegramSender(this);
  PostMessageWithRetry(kStartMessage, 0, 0, kPostSpacingMs);
  return true;
}

void CHx5mSocketThread::OnExit(int exitCode) {
  // Direct sends in progress end before the socket goes.
  hx5m::UnregisterTelegramSender(this);
  StopAllTimers();
  retryTickTimer_ = socketRetryTimer_ = refreshTimer_ = 0;
  sweepTicking_ = false;
  CloseSocket();
  CHx5mSeqBase::OnExit(exitCode);
}

void CHx5mSocketThread::OnThreadMessage(hx5::ThreadMessage& message) {
  if (message.message >= kFirstReceivedMessage && message.message <= kLastReceivedMessage) {
    OnTelegramReceived(message.object.Take<CHx5mTelegram>());
    return;
  }
  switch (message.message) {
    case kStartMessage:
      OnStart();
      break;
    case hx5m::kSendTelegramMessage:
      OnSendTelegram(message.object.Take<CHx5mTelegram>(), message.lParam);
      break;
    case kArmSweepMessage:
      OnArmSweep();
      break;
    case kRetryTickMessage:
      OnRetryTick();
      break;
    case kSocketRetryMessage:
      OnSocketRetry();
      break;
    case kInterfaceRefreshMessage:
      OnInterfaceRefresh();
      break;
    case kFlushOutstandingMessage:
      OnFlushOutstanding();
      break;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

// ---- socket

bool CHx5mSocketThread::OpenSocket() {
  std::lock_guard guard(sendLock_);
  if (socket_) return true;
  auto socket = std::make_unique<CHx5mTelegramSocket>(GetThreadId(), nodeKind_);
  socket->SenderCheck().SetPeerSettings(hx5m::ReadPeerSettings());
  socket->SenderCheck().SetOwnSubnets(OwnSubnets());
  const std::uint16_t port = GetMemberUdpPort();
  const int error = socket->Open(port);
  if (error != 0) {
    if (!bindFailureLogged_) {
      hx5::DiagLogf(hx5::Severity::kError,
                    "Telegram socket: port %u cannot be opened (%s); trying again every 5 s",
                    static_cast<unsigned>(port), std::strerror(error));
      bindFailureLogged_ = true;
    }
    return false;
  }
  if (bindFailureLogged_) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Telegram socket: port %u open", static_cast<unsigned>(port));
  }
  bindFailureLogged_ = false;
  socket_ = std::move(socket);
  socketOpen_ = true;
  return true;
}

void CHx5mSocketThread::CloseSocket() {
  std::unique_ptr<CHx5mTelegramSocket> closing;
  {
    std::lock_guard guard(sendLock_);
    closing = std::move(socket_);
    socketOpen_ = false;
  }
  // The reader may be posting to this thread: it ends outside the lock.
  closing.reset();
}

void CHx5mSocketThread::OnStart() {
  const bool open = OpenSocket();
  if (open) OnInterfaceRefresh();
  refreshTimer_ = CreateTimer(kInterfaceRefreshMs, kInterfaceRefreshMessage, 0);
  // The sweep starts with the first telegram that waits (ArmReplyWaitSweep).
  if (!open) {
    hx5m::SetSocketState(1);
    socketRetryTimer_ = CreateTimer(kSocketRetryMs, kSocketRetryMessage, 0);
  }
}

void CHx5mSocketThread::OnSocketRetry() {
  if (OpenSocket()) {
    if (socketRetryTimer_ != 0) StopTimer(socketRetryTimer_);
    socketRetryTimer_ = 0;
    hx5m::SetSocketState(0);
    OnInterfaceRefresh();
  }
  // The status monitor hears of the missing socket once.
  if (hx5m::IsSocketState(1) && hx5::IsNamedWindowPresent(GetMonitorWindowName())) {
    hx5m::SetSocketState(0);
    PostThreadMessageWithRetry(control_.GetThreadId(), kSocketFailedNotice, 0, 0, kPostSpacingMs);
  }
}

void CHx5mSocketThread::OnInterfaceRefresh() {
  if (!socketOpen_) return;
  InterfaceAddressList addresses{};
  InterfaceAddressList broadcasts{};
  const std::uint16_t count = GetInterfaceBroadcastList(addresses, broadcasts);
  const std::vector<hx5::Ipv4Subnet> subnets = OwnSubnets();
  const hx5m::PeerSettings settings = hx5m::ReadPeerSettings();
  bool changed = false;
  {
    // Senders see either the old lists or the new ones, never a cleared one.
    std::lock_guard guard(sendLock_);
    if (!socket_) return;
    changed = socket_->AddressList() != addresses;
    socket_->SetLists(addresses, broadcasts);
    socket_->SenderCheck().SetOwnSubnets(subnets);
    socket_->SenderCheck().SetPeerSettings(settings);
  }
  const std::uint16_t previous = lastInterfaceCount_;
  lastInterfaceCount_ = count;
  if (previous == 0xFFFF || count == 0) return;
  const std::string first = AddressListEntry(addresses, 0);
  if (changed && member_ && WithoutStars(GetOwnAddressText()) == first) changed = false;
  if (!changed) return;
  hx5::DiagLogf(hx5::Severity::kInfo, "Telegram socket: the first local address is now %s", first.c_str());
  PostThreadMessageWithRetry(control_.GetThreadId(), kAddressChangedNotice, 0, 0, kPostSpacingMs,
                             std::make_unique<std::string>(first));
}

// ---- sending

void CHx5mSocketThread::SendTelegramNow(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) {
  OnSendTelegram(std::move(telegram), value);
}

void CHx5mSocketThread::OnSendTelegram(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) {
  if (!telegram) return;
  const std::uint32_t resolved = ResolveDestination(telegram->GetDestinationAddress());
  const bool ownedRequest = telegram->IsRequest() && !telegram->HasNoOwner();
  int sent = 0;
  {
    std::lock_guard guard(sendLock_);
    // The original of an owned request stays outstanding with its owner,
    // whose re-sends go on; what is here is a copy.
    if (stopSending_ && !telegram->IsId(kMonitoringEndedId)) return;
    if (telegram->IsId(kMonitoringEndedId)) stopSending_ = true;
    telegram->Data()[tg::kMarkerOffset] = tg::kMarker;
    if (!socket_) return;
    // Its reply, owned or not, must come from there.
    if (telegram->IsRequest() && resolved != 0) {
      socket_->SenderCheck().NoteRequestSent(telegram->GetDestinationKey(), resolved);
    }
    sent = telegram->Send(*socket_, resolved);
  }
  if (!ownedRequest || sent > 0) return;
  ReportSendFailure(std::move(telegram), value);
}

void CHx5mSocketThread::ReportSendFailure(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) {
  hx5::ThreadId owner = telegram->GetOwnerThreadId();
  if (!IsRoutedThreadId(owner)) owner = control_.GetThreadId();
  PostThreadMessageWithRetry(owner, kSendFailed, 0, value, kPostSpacingMs, std::move(telegram));
}

// ---- receiving

void CHx5mSocketThread::OnTelegramReceived(std::unique_ptr<CHx5mTelegram> received) {
  if (!received) return;
  std::unique_ptr<CHx5mTelegramOfId> telegram = CHx5mTelegramOfId::FromReceived(*received);
  if (!telegram) {
    hx5::DiagLogLimitedf(hx5::Severity::kInfo, received->GetSourceAddress(), "telegram without class",
                         "Telegram %u from %s:%u has no class; dropped",
                         static_cast<unsigned>(received->GetId()), received->GetSourceAddress().c_str(),
                         static_cast<unsigned>(received->GetSourcePort()));
    return;
  }
  received.reset();
  if (telegram->IsRequest() && telegram->GetRefusal() != 0) {
    telegram->PrepareReply(telegram->GetRefusal());
    OnSendTelegram(std::move(telegram), 0);
    return;
  }
  RouteTelegram(std::move(telegram), control_);
}

// ---- sweeps

void CHx5mSocketThread::ArmReplyWaitSweep() {
  if (sweepArmed_.exchange(true)) return;  // a tick or the arm message comes
  PostMessageWithRetry(kArmSweepMessage, 0, 0, kPostSpacingMs);
}

void CHx5mSocketThread::OnArmSweep() {
  if (IsEnded()) return;
  // A running sweep goes on at its pace; a held one starts a whole period
  // after the telegram began to wait.
  if (sweepTicking_) return;
  if (retryTickTimer_ != 0) retryTickTimer_ = RestartTimer(retryTickTimer_, kRetryTickMs, kRetryTickMessage, 0);
  if (retryTickTimer_ == 0) retryTickTimer_ = CreateTimer(kRetryTickMs, kRetryTickMessage, 0);
  sweepTicking_ = retryTickTimer_ != 0;
}

void CHx5mSocketThread::OnRetryTick() {
  // Cleared first: a telegram that starts to wait from here on posts the
  // arm message, whatever this sweep finds.
  sweepArmed_ = false;
  bool waiting = false;
  ForEachRoutedThread([&waiting](CHx5mSeqBase& thread) {
    thread.CheckOutstandingRetries();
    thread.SendNextQueued();
    waiting = thread.HasTelegramsWaiting() || waiting;
    return false;
  });
  control_.CheckOutstandingRetries();
  control_.SendNextQueued();
  waiting = control_.HasTelegramsWaiting() || waiting;
  // The reader thread waits on the socket itself: no datagram waits for
  // this tick.
  ++retryTicks_;
  if (waiting) {
    sweepArmed_ = true;
  } else if (sweepTicking_) {
    // Held, not stopped: an arm restarts it without a new timer.
    SuspendTimer(retryTickTimer_);
    sweepTicking_ = false;
  }
}

void CHx5mSocketThread::OnFlushOutstanding() {
  ForEachRoutedThread([](CHx5mSeqBase& thread) {
    thread.CheckOutstandingRetries();
    thread.DeleteOutstanding();
    return false;
  });
}
