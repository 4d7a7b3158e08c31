/*
 * Brings records and relayed messages from the bridge's receive thread onto the window's own
 * thread, filters them there and posts what passes to the owner, which is a thread or a window. A
 * record travels with its sender's details as one attached object; OnCopyData checks code and
 * privilege, gives the record its way back and posts it on. Replies leave through the same bridge,
 * but only while the window is in a mutex-guarded set of live ones. LoadWindowRules starts the
 * timer of the application close, and OnCloseTimer ends it and reports to the owner.
 */
#include "common/ipc/ipc_wnd.h"

#include <mutex>
#include <set>
#include <string>

#include "common/hx5a_thread.h"
#include "common/ipc/ipc_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/privilege.h"
#include "platform/shutdown.h"
#include "platform/time_source.h"

namespace {

// The live IPC windows, so that a record that outlives its window is not
// answered through freed memory.
std::mutex windowsMutex;
// Holds addresses that are looked up before they are used: ReplyThrough follows a pointer only
// after finding it here, with windowsMutex held.
std::set<CIpcWnd*> liveWindows;
// The window started last. Destroying it leaves null here even if an older window still lives;
// destroying an older one changes nothing.
CIpcWnd* currentWindow = nullptr;

std::string UidText(std::optional<std::uint32_t> uid) {
  return uid ? std::to_string(*uid) : std::string("unknown");
}

// Who caused a log line, for the log's limit: the sending user, whichever
// port or socket it sent from.
std::string OriginSender(const hx5::MessageOrigin& origin) {
  return LocalSenderLimitName(origin.uid != CIpcWnd::kUnknownUid ? std::optional(origin.uid)
                                                                 : std::nullopt);
}

}  // namespace

IpcAcceptance IpcAcceptance::Service() {
  IpcAcceptance acceptance;
  // A code missing from the map is dropped by OnCopyData, so a new request has to be entered here
  // or in the privileged list below before it can reach the owner.
  for (std::uint32_t code : {2225u, 2226u, 2230u, 2232u, 2233u, 2234u, 2235u, 2237u, 2238u, 2246u}) {
    acceptance.codes[code] = From::kAnyone;
  }
  // They store settings, run commands or test the alert actions.
  for (std::uint32_t code :
       {2227u, 2228u, 2229u, 2236u, 2239u, 2240u, 2241u, 2242u, 2244u, 2245u, 2247u}) {
    acceptance.codes[code] = From::kPrivileged;
  }
  return acceptance;
}

IpcAcceptance IpcAcceptance::Monitor() {
  IpcAcceptance acceptance;
  // No code asks for privilege here. With a peer entry in the settings, the bridge itself passes
  // on only messages from that port whose socket belongs to uid 0 or the current user.
  for (std::uint32_t code : {2024u, 2025u, 2031u, 2039u, 2040u, 2041u, 2042u, 2043u, 2225u, 2226u,
                             2230u, 2232u, 2233u, 2234u, 2235u, 2238u}) {
    acceptance.codes[code] = From::kAnyone;
  }
  return acceptance;
}

IpcWndSettings IpcWndSettings::Service() {
  IpcWndSettings settings;
  settings.windowName = GetServiceWindowName();
  settings.ownPortEntry = "hx5umb";
  settings.busFolder = hx5::ServiceBusFolder();
  settings.acceptance = IpcAcceptance::Service();
  return settings;
}

// Keeps a record together with what the bridge found out about its socket, so the privilege check
// in OnCopyData rests on the sender's uid and not on bytes in the record.
struct CIpcWnd::IncomingRecord {
  std::unique_ptr<CIpcData> record;
  LocalUdpSender sender;
};

CIpcWnd::CIpcWnd(CHx5aThread& ownerThread, IpcWndSettings settings)
    : settings_(std::move(settings)), ownerThread_(&ownerThread) {
  Start();
}

CIpcWnd::CIpcWnd(hx5::WindowHandle ownerWindow, IpcWndSettings settings)
    : settings_(std::move(settings)), ownerWindow_(ownerWindow) {
  Start();
}

void CIpcWnd::Start() {
  {
    std::lock_guard guard(windowsMutex);
    liveWindows.insert(this);
    currentWindow = this;
  }
  bridge_.StartLocalUdp(this, settings_.ownPortEntry, settings_.peerPortEntry);
  if (!settings_.busFolder.empty()) {
    bus_.Start(settings_.windowName, Handle(), hx5::IsPrivilegedUser, settings_.busFolder);
  }
  UsePowerEvents(hx5::MakeSystemPowerEvents());
}

CIpcWnd::~CIpcWnd() {
  {
    // No reply from another thread may use the bridge from here on.
    std::lock_guard guard(windowsMutex);
    // Holding the mutex means that no reply is under way, since ReplyThrough keeps it until its
    // send has returned.
    liveWindows.erase(this);
    if (currentWindow == this) currentWindow = nullptr;
  }
  if (powerEvents_) powerEvents_->Stop();
  bus_.Stop();
  // The receive thread may be waiting on this window, which no longer
  // pumps: its wait ends with the delivery time-out.
  bridge_.CloseLocalUdp();
}

CIpcWnd* CIpcWnd::Current() {
  std::lock_guard guard(windowsMutex);
  return currentWindow;
}

void CIpcWnd::UsePowerEvents(std::unique_ptr<hx5::PowerEvents> events) {
  // The old source is stopped before it is replaced, so that one suspend is not reported by two
  // sources.
  if (powerEvents_) powerEvents_->Stop();
  powerEvents_ = std::move(events);
  if (!powerEvents_) return;
  const hx5::WindowHandle self = Handle();
  // The callback holds the handle and not this. It sends instead of posting, so the source is held
  // here until OnPowerBroadcast has finished its pause, or for at most 10000 ms.
  powerEvents_->Start([self](hx5::PowerEvent event) {
    const bool suspend = event == hx5::PowerEvent::kSuspend;
    hx5::SendWindowMessageTimeout(self, hx5::WM_POWERBROADCAST,
                                  suspend ? hx5::PBT_APMSUSPEND : hx5::PBT_APMRESUMESUSPEND, 0,
                                  kSuspendTimeoutMs);
  });
}

int CIpcWnd::SendData(CIpcData& record) {
  if (!bridge_.HasLocalUdpPeer()) return 0;
  IpcDataHeader& header = record.Header();
  // Worked out anew at each send: a target with message 0 still gives kNoReply, as the answer
  // would have no message to arrive under.
  header.replyState =
      header.replyTarget != 0 && header.replyMessage != 0 ? CIpcData::kReplyRequested
                                                          : CIpcData::kNoReply;
  return bridge_.SendLocalUdp(LocalUdpDelivery::kCopyData, hx5::WM_COPYDATA,
                              IpcMessageBlock::FromRecord(record))
             ? 1
             : 0;
}

int CIpcWnd::SendIpcReply(CIpcData& record) {
  IpcDataHeader& header = record.Header();
  if (header.replyState != CIpcData::kReplyRequested || header.replyTarget == 0) return 0;
  // Changed before the send, so a record is answered once: a second call finds kIsReply and
  // returns 0, also when the first send failed. The target stays in the header for the asking
  // side's OnCopyData.
  header.replyState = CIpcData::kIsReply;
  // The port stored with the request wins over the current peer, which may have changed since; a
  // record without one goes to the peer.
  const bool sent =
      record.ReplyPort() != 0
          ? bridge_.SendRecordTo(record.ReplyPort(), record)
          : bridge_.SendLocalUdp(LocalUdpDelivery::kCopyData, hx5::WM_COPYDATA,
                                 IpcMessageBlock::FromRecord(record));
  return sent ? 1 : 0;
}

int CIpcWnd::ReplyThrough(CIpcWnd* window, CIpcData& record) {
  // Held across the send so that the destructor cannot close the bridge in the middle of it.
  // Current and new windows wait for as long.
  std::lock_guard guard(windowsMutex);
  if (liveWindows.count(window) == 0) return 0;
  return window->SendIpcReply(record);
}

bool CIpcWnd::LoadWindowRules() {
  const bool read = rules_.ReadFile();
  if (!read) {
    hx5::DiagLogf(hx5::Severity::kInfo, "No window rules in %s: every program is closed",
                  rules_.FilePath().c_str());
  }
  // Set even when the file could not be read: the close goes ahead without it, and the return
  // value alone tells the difference.
  rulesLoaded_ = true;
  // The close ticks only from now on; once done it never starts again.
  if (!closeTimerRunning_ && !closeDone_) closeTimerRunning_ = SetTimer(kCloseTimerId, kCloseTimerMs);
  return read;
}

void CIpcWnd::OnQuit() {
  if (ownerThread_) {
    ownerThread_->PostMessageWithRetry(kCloseDoneMessage, 0, 0, 100);
  } else {
    D_cm_ShutdownWindows();
  }
}

bool CIpcWnd::PostToOwner(std::uint32_t message, hx5::AttachedObject object) {
  if (ownerThread_) return ownerThread_->PostMessageWithRetry(message, 0, 0, 100, std::move(object));
  return hx5::PostWindowMessage(ownerWindow_, message, 0, 0, std::move(object));
}

bool CIpcWnd::OnLocalUdpBlock(std::uint32_t /*code*/, const std::uint8_t* record,
                              std::size_t size, const LocalUdpSender& sender) {
  // The bridge hands over whole records only; anything shorter is refused
  // here, under the limit of lines per sender.
  if (size < CIpcData::kHeaderSize) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, LocalSenderLimitName(sender.uid), "ipc: short record",
                         "IPC window: record of %zu bytes from port %u refused", size,
                         static_cast<unsigned>(sender.port));
    return false;
  }
  // Built on the bridge's receive thread and handed over whole. The code parameter goes unused, as
  // OnCopyData asks the record itself for its code.
  auto incoming = std::make_unique<IncomingRecord>();
  incoming->record = std::make_unique<CIpcData>();
  if (!incoming->record->Unflatten(size, record)) return false;
  incoming->sender = sender;
  // Sent, not posted, because the bridge needs the answer: 1 makes the sender the peer. An empty
  // result is the time-out, a 0 means that OnCopyData refused the record or could not post it.
  const std::optional<std::int64_t> taken = hx5::SendWindowMessageTimeout(
      Handle(), hx5::WM_COPYDATA, 0, 0, kDeliveryTimeoutMs, std::move(incoming));
  if (!taken) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, LocalSenderLimitName(sender.uid), "ipc: window busy",
                         "IPC window: a record from port %u was not taken within %u ms",
                         static_cast<unsigned>(sender.port),
                         static_cast<unsigned>(kDeliveryTimeoutMs));
  }
  return taken.value_or(0) != 0;
}

bool CIpcWnd::OnLocalUdpMessage(LocalUdpDelivery mode, std::uint32_t message, std::uint32_t wParam,
                                std::uint32_t lParam, const LocalUdpSender& sender) {
  hx5::MessageOrigin origin;
  // Leads the message to OnOtherProcessMessage. Without the flag a relayed WM_POWERBROADCAST would
  // pause the owner like a real suspend.
  origin.otherProcess = true;
  origin.uid = sender.uid.value_or(kUnknownUid);
  origin.privileged = sender.privileged;
  origin.port = sender.port;
  if (mode == LocalUdpDelivery::kPost) {
    // lParam crosses as 32 unsigned bits and is read as signed here, so 0xFFFFFFFF arrives as -1.
    hx5::PostWindowMessage(Handle(), message, wParam, static_cast<std::int32_t>(lParam), {},
                           origin);
  } else if (mode == LocalUdpDelivery::kSendWithTimeout) {
    hx5::SendWindowMessageTimeout(Handle(), message, wParam, static_cast<std::int32_t>(lParam),
                                  kDeliveryTimeoutMs, {}, origin);
  }
  // A relayed message never makes its sender the peer that records go to.
  return false;
}

std::int64_t CIpcWnd::WindowProc(hx5::WindowMessage& message) {
  if (message.origin.otherProcess) return OnOtherProcessMessage(message);
  switch (message.message) {
    case hx5::WM_QUERYENDSESSION:
      return 1;
    case hx5::WM_COPYDATA: {
      // Only the own bridge attaches a record; anything else is no delivery.
      std::unique_ptr<IncomingRecord> incoming = message.object.Take<IncomingRecord>();
      return incoming ? OnCopyData(*incoming) : 0;
    }
    case hx5::WM_TIMER:
      if (message.wParam == kCloseTimerId) OnCloseTimer();
      return 0;
    case hx5::WM_POWERBROADCAST:
      OnPowerBroadcast(message.wParam);
      return 0;
    case kEndRequest:
      PostToOwner(kStopMessage);
      return 0;
    default:
      // WM_ENDSESSION (nothing to do on this system), WM_DESTROY, WM_CLOSE,
      // WM_QUIT and the rest.
      return 0;
  }
}

std::int64_t CIpcWnd::OnOtherProcessMessage(const hx5::WindowMessage& message) {
  if (message.message == kEndRequest && message.origin.privileged) {
    hx5::DiagLogf(hx5::Severity::kInfo, "%s: end request from uid %u", WindowName().c_str(),
                  static_cast<unsigned>(message.origin.uid));
    PostToOwner(kStopMessage);
    return 0;
  }
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, OriginSender(message.origin),
                       "ipc: message refused",
                       "%s: message %#x from uid %u of another process refused%s",
                       WindowName().c_str(), static_cast<unsigned>(message.message),
                       static_cast<unsigned>(message.origin.uid),
                       message.message == kEndRequest ? ": the sender is not privileged" : "");
  return 0;
}

std::int64_t CIpcWnd::OnCopyData(IncomingRecord& incoming) {
  std::unique_ptr<CIpcData>& record = incoming.record;
  const std::uint32_t code = record->Code();
  const auto accepted = settings_.acceptance.codes.find(code);
  if (accepted == settings_.acceptance.codes.end()) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, LocalSenderLimitName(incoming.sender.uid),
                         "ipc: unknown code", "%s: IPC code %u from port %u dropped",
                         WindowName().c_str(), static_cast<unsigned>(code),
                         static_cast<unsigned>(incoming.sender.port));
    return 0;
  }
  if (accepted->second == IpcAcceptance::From::kPrivileged && !incoming.sender.privileged) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, LocalSenderLimitName(incoming.sender.uid),
                         "ipc: not privileged",
                         "%s: IPC request %u from uid %s refused: the sender is not privileged",
                         WindowName().c_str(), static_cast<unsigned>(code),
                         UidText(incoming.sender.uid).c_str());
    return 0;
  }
  record->SetSenderPrivileged(incoming.sender.privileged);
  record->SetSenderUid(incoming.sender.uid);
  if (record->Header().replyState == CIpcData::kReplyRequested) {
    // The record can wait with the owner beyond the window's life, so the route goes through
    // ReplyThrough, which looks for this among the live windows before using it.
    record->SetReplyRoute([this](CIpcData& reply) { return ReplyThrough(this, reply); });
    record->SetReplyPort(incoming.sender.port);
  }

  if (ownerThread_) {
    // The owner may answer with unasked records at once: its sender must
    // already be the peer when the request reaches it.
    bridge_.AcceptPeer(incoming.sender.port);
    return ownerThread_->PostMessageWithRetry(code, 0, 0, 100, std::move(record)) ? 1 : 0;
  }
  // A reply goes to the window that asked, when it is still there.
  const IpcDataHeader& header = record->Header();
  // A reply arrives under the message its asker chose, not under its code. If that window is gone,
  // the reply falls through to the owner window under its code.
  if (header.replyState == CIpcData::kIsReply && hx5::IsWindow(header.replyTarget)) {
    const std::uint32_t replyMessage = header.replyMessage;
    return hx5::PostWindowMessage(header.replyTarget, replyMessage, 0, 0, std::move(record)) ? 1
                                                                                             : 0;
  }
  return hx5::PostWindowMessage(ownerWindow_, code, 0, 0, std::move(record)) ? 1 : 0;
}

// The power source's send waits while this sleeps, which delays the suspend. A stagger delay of
// 1000 gives 2 * 1000 + 3000 = 5000 ms; it must stay below 3500 for the pause to fit into
// kSuspendTimeoutMs. Meanwhile the window's thread handles nothing, so records from the bridge run
// into their 1000-ms time-out.
void CIpcWnd::OnPowerBroadcast(std::uint64_t event) {
  if (event == hx5::PBT_APMSUSPEND) {
    if (ownerThread_) ownerThread_->OnSuspend();
    // Holds the suspend while the owner's work settles.
    hx5::Sleep(static_cast<std::uint32_t>(2 * CHx5aThread::GetStaggerDelay() + 3000));
  } else if (event == hx5::PBT_APMRESUMESUSPEND) {
    PostToOwner(kResumeMessage);
  }
}

void CIpcWnd::OnCloseTimer() {
  // A tick still queued when the timer was killed ends here and does not run OnQuit again.
  if (!closeTimerRunning_) return;
  if (!closeLoop_.OnTick(rulesLoaded_, rules_)) return;
  KillTimer(kCloseTimerId);
  closeTimerRunning_ = false;
  // Keeps a later LoadWindowRules from starting the timer again.
  closeDone_ = true;
  OnQuit();
}
