/*
 * Runs one exchange at a time over a datagram port. A posted turn reaches SendNextRequest, which
 * lets a page or the frame fill a packet, sends it and notes the filler in waitingPage_.
 * OnDatagram and OnReceiveError lead into TakeIn, which offers the result to that page, then to
 * the frame, and starts the next turn; OnTimer resends lastRequest_ or gives up with a time-out.
 * While waitingPage_ is set no new page request goes out, so a request that ends without clearing
 * it stops the queue. Acknowledgements bypass that lock.
 */
#include "console/channel/request_channel.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "console/wire/telegram_ids.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"

namespace hx5console::channel {

namespace tg = hx5::telegram;

namespace {

using wire::kBatchStatus;
using wire::kCancelNotice;
using wire::kConfigChanged;
using wire::kEndNotice;
using wire::kEventAlert;
using wire::kSequenceEnd;
using wire::kStateEcho;
// 215's payload words: the batch operation's kind, and "more replies follow".
constexpr std::size_t kBatchKindOffset = tg::kPayloadOffset + 8;
constexpr std::size_t kBatchMoreOffset = tg::kPayloadOffset + 10;
constexpr std::uint16_t kBatchKindWithoutProgress = 5;
// The progress view's step that came with a reply rather than a timer.
constexpr int kReplyStep = 0;
// Each delay runs twice, before the bar fills and before the view closes: a timed view goes about
// 2000 ms after StartProgressTimer, one that counts replies after about 500 ms.
constexpr int kTimedCloseMs = 1000;
constexpr int kShortCloseMs = 250;

std::string SenderName(std::uint32_t address, std::uint16_t port) {
  return hx5::DottedIpv4(address) + ":" + std::to_string(port);
}

std::uint8_t IdOf(std::span<const std::uint8_t> packet) {
  return packet.size() > tg::kIdOffset ? packet[tg::kIdOffset] : 0;
}

std::uint8_t StatusOf(std::span<const std::uint8_t> packet) {
  return packet.size() > tg::kResultOffset ? packet[tg::kResultOffset] : 0;
}

std::uint16_t WordOf(std::span<const std::uint8_t> packet, std::size_t offset) {
  return packet.size() >= offset + 2 ? tg::ReadU16(packet.data(), offset) : 0;
}

}  // namespace

// framePage_ reads the member parts_, not the moved-from parameter, so parts_ must stay declared
// before framePage_.
CRequestChannel::CRequestChannel(ChannelAddresses addresses, ChannelParts parts)
    : addresses_(std::move(addresses)), parts_(std::move(parts)), framePage_(parts_.frame) {}

// The raw page pointer is held until the posted call runs, so page and channel must outlive it.
void CRequestChannel::PostQueuePage(int code, IPage* page) {
  parts_.post([this, code, page] { QueuePage(code, page); });
}

void CRequestChannel::QueueOwnCode(int code) {
  ownCodes_.push_back(code);
  PostQueuePage(code, Frame());
}

void CRequestChannel::QueueAcknowledgement(int code) {
  priorityCodes_.push_back(code);
  PostQueuePage(code, Frame());
}

void CRequestChannel::PostPageDisable(IPage* page) {
  if (page != nullptr) parts_.post([page] { page->DisableAfterError(); });
}

// The two excepted codes add no turn, because SendNextRequest serves the priority queue without
// one. Other codes queue their page even while a request waits; TakeIn gets to it later.
void CRequestChannel::QueuePage(int code, IPage* page) {
  if (code != kEventAlert && code != kStateEcho) waitingPages_.push_back(page);
  SendNextRequest(true);
}

bool CRequestChannel::StampHeader(std::uint8_t* packet) const {
  if (packet == nullptr) return false;
  // Every header byte is written: the packet holds the last request.
  std::memset(packet, 0, tg::kHeaderSize);
  packet[tg::kMarkerOffset] = tg::kMarker;
  tg::WriteHeaderText(packet, tg::kAddresseeTextOffset, addresses_.serviceText);
  tg::WriteU16(packet, tg::kAddresseeKindOffset, tg::kNodeKindControllerService);
  tg::WriteHeaderText(packet, tg::kSenderTextOffset, addresses_.localText);
  tg::WriteU16(packet, tg::kSenderKindOffset, tg::kNodeKindConsole);
  return true;
}

bool CRequestChannel::StampShortHeader(int code, std::uint8_t* buffer) {
  if (buffer == nullptr) return false;
  buffer[0] = 0xFE;
  buffer[1] = 0;
  buffer[2] = static_cast<std::uint8_t>(code);
  return true;
}

bool CRequestChannel::Send(const SendRequest& request) {
  const auto datagram = request.Datagram();
  if (!parts_.port->SendTo(addresses_.service, addresses_.servicePort, datagram)) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderName(addresses_.service, addresses_.servicePort),
                         "send refused", "Telegram %u to %s:%u refused by the socket", IdOf(datagram),
                         addresses_.serviceText.c_str(), addresses_.servicePort);
    return false;
  }
  if (parts_.observer != nullptr) parts_.observer->DatagramSent(datagram);
  return true;
}

// The frame hears it once, also when its own request was the one waiting.
void CRequestChannel::Deliver(IPage* page, int error, ReplyRecord* reply) {
  // FramePage::RequestDone calls FrameRequestDone itself, so a request the frame does not take
  // would reach it twice.
  if (page == Frame()) page = nullptr;
  const bool taken = page != nullptr && page->RequestDone(error, reply);
  if (!taken) parts_.frame->FrameRequestDone(error, reply);
}

// The socket would not take the request: the page hears it as a socket
// error rather than waiting for a time-out that cannot end differently.
void CRequestChannel::RefusedSend(IPage* filler, const SendRequest& request) {
  // Cleared before Deliver, so a handler that asks for a new turn finds the channel free.
  waitingPage_ = nullptr;
  ReplyRecord reply;
  reply.packet = request.Datagram();
  Deliver(filler, kCommSocketError, &reply);
  if (reply.finished != 0) CloseProgress();
}

bool CRequestChannel::SendNextRequest(bool newRequest) {
  SendRequest work = lastRequest_;
  // An acknowledgement goes out even while a request waits. It leaves lastRequest_, waitingPage_
  // and the counters alone, so the pending time-out runs on; a refused send is only logged.
  if (newRequest && !priorityCodes_.empty()) {
    work.ResetForFill();
    if (!parts_.frame->FillPriorityRequest(work)) return false;
    return Send(work);
  }
  IPage* filler = waitingPage_;
  if (newRequest) {
    if (waitingPage_ != nullptr || waitingPages_.empty()) return false;
    // A turn is used up even when nothing is sent: a page no longer on screen, or with nothing to
    // fill, must queue again. Later turns wait for the next call.
    filler = waitingPages_.front();
    waitingPages_.pop_front();
    if (filler != Frame() && filler != parts_.frame->PageOnScreen()) return false;
    work.ResetForFill();
    if (!filler->FillRequest(work)) return false;
    // Only a request, or what is sent while the change notice is awaited, is kept for resending. A
    // timeoutSec of 0 or less sets no waiting page, so the next turn need not wait for a reply.
    if (waitForChangeNotice_ || work.packet[tg::kResultOffset] == tg::kRequest) {
      lastRequest_ = work;
      attempts_ = 0;
      if (work.timeoutSec > 0) waitingPage_ = filler;
      timedProgress_ = work.showProgress != 0 && work.timeoutSec != 0 && work.progressTotal == 0;
    }
  }
  const int id = work.packet[tg::kIdOffset];
  bool withProgress = true;
  if (id == kBatchStatus) {
    // A retry sets the more-replies word to 1 whatever the page filled in. Only the copy in work
    // changes; lastRequest_ keeps the page's value.
    if (work.Datagram().size() >= kBatchMoreOffset + 2 && (attempts_ > 0 || tg::ReadU16(work.packet.data(), kBatchMoreOffset) == 1)) {
      tg::WriteU16(work.packet.data(), kBatchMoreOffset, 1);
      if (tg::ReadU16(work.packet.data(), kBatchKindOffset) == kBatchKindWithoutProgress) withProgress = false;
    }
  }
  if (!Send(work)) {
    RefusedSend(filler, work);
    return false;
  }
  secondsWaited_ = 0;
  if (id == kEndNotice) {
    parts_.frame->HideMainWindow();
    withProgress = false;
  }
  if (withProgress && work.showProgress != 0 && work.timeoutSec != 0) {
    if (newRequest && parts_.progress->IsRunning()) {
      parts_.progress->SetRetryLine("");
      if (work.progressTotal > 0) {
        parts_.progress->SetRange(work.progressTotal);
        parts_.progress->SetPosition(0);
      }
    }
    const int timeout = work.timeoutSec < 0 ? 0 : work.timeoutSec;
    // Without a total the range is time: retries 3 and timeoutSec 5 give (3 + 1) * 5 = 20 steps. A
    // negative timeout counts as 0.
    StartProgress(work.progressTotal != 0 ? work.progressTotal : (work.retries + 1) * timeout, work.statusText);
  }
  if (newRequest) {
    const bool request = work.packet[tg::kResultOffset] == tg::kRequest;
    // Must follow StartProgress, which can enable Cancel on an open view. Once cancelPending_ is
    // set, TakeIn skips a waiting page and gives replies to the frame.
    if (id == kCancelNotice || (id == kSequenceEnd && request && cancelAsked_)) {
      ProgressEnableCancel(false, true);
      cancelPending_ = true;
    } else if (id == kSequenceEnd && request) {
      ProgressEnableCancel(false, false);
    }
  }
  return true;
}

void CRequestChannel::StartProgress(int total, const std::string& text) {
  IProgressView& progress = *parts_.progress;
  if (!progress.IsRunning()) {
    progress.Open(total, text);
    return;
  }
  // A view still closing after the last request is taken over: both timers stop, else it would
  // close under the new one. A positive total also puts the bar back to 0, on a retry too.
  parts_.timers->KillTimer(kProgressEndTimerId);
  progress.KillCloseTimer();
  progress.SetHoldAtEnd(false);
  progress.SetText(text);
  if (total > 0) {
    progress.SetRange(total);
    ProgressEnableCancel(true, true);
  }
}

void CRequestChannel::StartProgressTimer() {
  if (!parts_.progress->IsRunning()) return;
  if (!timedProgress_) ProgressEnableCancel(false, false);
  parts_.timers->StartTimer(kProgressEndTimerId, timedProgress_ ? kTimedCloseMs : kShortCloseMs);
}

void CRequestChannel::ProgressEnableCancel(bool enable, bool resetBar) {
  if (!parts_.progress->IsRunning()) return;
  if (resetBar) parts_.progress->SetPosition(0);
  parts_.progress->EnableCancel(enable);
}

void CRequestChannel::CloseProgress() {
  if (parts_.progress->IsRunning()) parts_.progress->Close();
}

void CRequestChannel::AbortRequest() {
  CloseProgress();
  // The error code is that of a real time-out; the null reply tells the two apart, since OnTimer
  // passes the request's packet.
  IPage* page = waitingPage_;
  waitingPage_ = nullptr;
  Deliver(page, kCommTimeout, nullptr);
}

void CRequestChannel::CancelProgress() {
  if (exiting_) {
    CloseProgress();
    Deliver(waitingPage_, kCommCancelledExiting, nullptr);
    return;
  }
  // Frees the channel, else the frame's turn would be refused while the cancelled request waits.
  // One code replaces the frame's other pending codes; pages already queued keep their earlier
  // turns.
  waitingPage_ = nullptr;
  ownCodes_.clear();
  if (parts_.frame->ManagementSequenceRunning()) {
    cancelAsked_ = true;
    ownCodes_.push_back(kSequenceEnd);
  } else {
    ownCodes_.push_back(kCancelNotice);
  }
  PostQueuePage(0, Frame());
}

bool CRequestChannel::Accepted(const ReceivedDatagram& datagram) const {
  const std::string sender = SenderName(datagram.sourceAddress, datagram.sourcePort);
  const bool fromService = datagram.sourcePort == addresses_.servicePort &&
                           (datagram.sourceAddress == addresses_.service || hx5::IsLoopbackIpv4(datagram.sourceAddress));
  const auto bytes = datagram.bytes;
  const char* fault = nullptr;
  // The size tests must come before the marker and the length word are read. With the 84-byte
  // header, a payload length of 12 fits a datagram of exactly 96 bytes.
  if (datagram.fullLength > tg::kMaxDatagram || bytes.size() > tg::kMaxDatagram) {
    fault = "longer than a telegram";
  } else if (bytes.size() < tg::kMinDatagram) {
    fault = "shorter than a telegram header";
  } else if (bytes[tg::kMarkerOffset] != tg::kMarker) {
    fault = "without the telegram marker";
  } else if (bytes.size() != tg::kHeaderSize + tg::ReadU16(bytes.data(), tg::kPayloadLengthOffset)) {
    fault = "whose length disagrees with its payload length";
  } else if (!fromService) {
    fault = "not from the service";
  }
  if (fault == nullptr) return true;
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "bad datagram",
                       "Datagram of %zu bytes from %s dropped: %s", datagram.fullLength, sender.c_str(), fault);
  return false;
}

void CRequestChannel::OnDatagram(const ReceivedDatagram& datagram) {
  if (datagram.fullLength == 0) {
    // An empty datagram says the connection is gone, but only the
    // service may say so.
    if (datagram.sourceAddress != addresses_.service || datagram.sourcePort != addresses_.servicePort) {
      const std::string sender = SenderName(datagram.sourceAddress, datagram.sourcePort);
      hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "bad datagram",
                           "Empty datagram from %s dropped: not from the service", sender.c_str());
      return;
    }
    parts_.messages->ShowMessage(kLanClosedText, kProductCaption, kMbOk | kMbIconHand);
    TakeIn(kCommSocketError);
    return;
  }
  if (!Accepted(datagram)) return;
  std::memcpy(receiveBuffer_.data(), datagram.bytes.data(), datagram.bytes.size());
  receivedLength_ = datagram.bytes.size();
  if (parts_.observer != nullptr) parts_.observer->DatagramReceived(Received());
  TakeIn(kCommOk);
}

void CRequestChannel::OnReceiveError() {
  const auto last = lastRequest_.Datagram();
  // The last request stands in for a reply, so TakeIn and the handlers see which telegram failed.
  std::memcpy(receiveBuffer_.data(), last.data(), last.size());
  receivedLength_ = last.size();
  TakeIn(kCommSocketError);
}

// What follows the receive of a datagram (or of an error in its place).
void CRequestChannel::TakeIn(int error) {
  const auto packet = Received();
  const int id = IdOf(packet);
  const std::uint8_t status = StatusOf(packet);
  waitForChangeNotice_ = false;
  parts_.timers->KillTimer(kSecondTimerId);
  // The service's change notice drops the request in flight: with waitingPage_ cleared, the notice
  // goes straight to the frame.
  if (id == kConfigChanged && status == tg::kRequest) {
    skipQuery_ = true;
    parts_.messages->CloseProductDialogs();
    waitingPage_ = nullptr;
    blockAll_ = false;
    requestBlocking_ = false;
    cancelPending_ = false;
  }
  ReplyRecord reply;
  reply.packet = packet;
  bool taken = false;
  // A waiting frame is skipped here because the next step calls it anyway. When exiting, neither
  // hears the packet and the method ends after the timer restart, so no new request starts.
  if (waitingPage_ != nullptr && waitingPage_ != Frame() && !cancelPending_ && !exiting_) {
    taken = waitingPage_->RequestDone(error, &reply);
  }
  if (!taken && !exiting_) taken = parts_.frame->FrameRequestDone(error, &reply);
  parts_.timers->StartTimer(kSecondTimerId, 1000);
  if (!taken) return;

  if (parts_.progress->IsRunning()) {
    if (timedProgress_) {
      parts_.progress->Step(kReplyStep);
    } else if (id != lastReplyCode_ && !parts_.frame->RepliesLeaveBarAlone()) {
      parts_.progress->Step(kReplyStep);
    }
  }
  lastReplyCode_ = id;
  if (reply.finished != 0) StartProgressTimer();
  // While more batch replies follow, the page keeps waiting with a fresh time-out and retry count.
  // A status-0 change notice also keeps it waiting, but an error overrides both.
  const bool batchGoesOn = id == kBatchStatus && status == 0 && WordOf(packet, kBatchMoreOffset) == 1;
  if (batchGoesOn) {
    secondsWaited_ = 0;
    attempts_ = 0;
  } else if (!(id == kConfigChanged && status == 0)) {
    waitingPage_ = nullptr;
  }
  if (error != kCommOk) {
    waitingPage_ = nullptr;
    CloseProgress();
  }
  SendNextRequest(true);
}

void CRequestChannel::OnTimer(int id) {
  IProgressView& progress = *parts_.progress;
  if (waitForChangeNotice_) {
    ++secondsWaited_;
    // Counted from 0, the first tick shows 39 seconds left and the fortieth sets blockAll_ and
    // tells the frame.
    if (secondsWaited_ >= kChangeNoticeTicks) {
      waitForChangeNotice_ = false;
      blockAll_ = true;
      parts_.frame->ChangeNoticeMissing();
    } else if (progress.IsRunning()) {
      char line[64];
      std::snprintf(line, sizeof line, kChangeNoticeCountdownFormat, kChangeNoticeTicks - secondsWaited_);
      progress.SetRetryLine(line);
    }
  }
  if (progress.IsRunning() && (timedProgress_ || exiting_)) progress.Step(id);
  if (id == kProgressEndTimerId) {
    if (progress.IsRunning()) {
      progress.SetHoldAtEnd(true);
      progress.FillToEnd();
      progress.StartCloseTimer(timedProgress_ ? kTimedCloseMs : kShortCloseMs);
    }
    parts_.timers->KillTimer(kProgressEndTimerId);
    return;
  }
  if (id != kSecondTimerId) return;
  if (waitingPage_ == nullptr) {
    if (progress.IsRunning() && timedProgress_) progress.Step(id);
    return;
  }
  if (++secondsWaited_ < lastRequest_.timeoutSec) return;
  // retries includes the first send: with timeoutSec 5 and retries 3, sends go out at ticks 0, 5
  // and 10, and the page hears the time-out at 15. Values 0 and 1 both mean a single send.
  if (++attempts_ < lastRequest_.retries) {
    SendNextRequest(false);
    return;
  }
  IPage* page = waitingPage_;
  waitingPage_ = nullptr;
  // A copy: the handler may start the next request, which replaces the last.
  const SendRequest given = lastRequest_;
  ReplyRecord reply;
  reply.packet = given.Datagram();
  Deliver(page, kCommTimeout, &reply);
  if (reply.finished != 0) CloseProgress();
}

}  // namespace hx5console::channel
