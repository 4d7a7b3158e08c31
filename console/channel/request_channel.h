// The frame's request channel: one request at a time to the service, with
// its retries, time-out, progress, cancel and abort; replies and notices
// handed to the page that waits, else to the frame.
//
// Nothing here waits: the progress view is window-modal and returns at
// once. What the window system would send becomes a direct call; what it
// would post goes through the injected post hook and runs later, in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "common/telegram_header.h"
#include "console/channel/datagram_port.h"
#include "console/channel/message_service.h"
#include "console/channel/page.h"
#include "console/channel/progress_view.h"
#include "console/channel/send_request.h"
#include "console/channel/timer_host.h"

namespace hx5console::channel {

// Where the channel talks: the service's address (its text goes into the
// header, the number is where datagrams go and come from) and the address
// the socket is bound to, the one routed towards the service.
struct ChannelAddresses {
  std::string serviceText = "127.0.0.1";
  std::uint32_t service = 0x7F000001;  // host order
  std::uint16_t servicePort = 3069;
  std::string localText = "127.0.0.1";
  std::uint16_t localPort = 0;
};

struct ChannelParts {
  IDatagramPort* port = nullptr;
  ITimerHost* timers = nullptr;
  IProgressView* progress = nullptr;
  IMessageService* messages = nullptr;
  IFrameRequests* frame = nullptr;
  IDatagramObserver* observer = nullptr;        // may be null
  std::function<void(std::function<void()>)> post;  // runs a call later, in order
};

// The empty datagram's message.
inline constexpr const char* kLanClosedText = "Lan接続が閉じられています。";
// The retry line while the change notice is awaited (seconds left).
inline constexpr const char* kChangeNoticeCountdownFormat = "通信ﾀｲﾑｱｳﾄまで約%d秒...";
// Ticks the frame waits for the service's change notice.
inline constexpr int kChangeNoticeTicks = 40;

class CRequestChannel {
 public:
  CRequestChannel(ChannelAddresses addresses, ChannelParts parts);
  CRequestChannel(const CRequestChannel&) = delete;
  CRequestChannel& operator=(const CRequestChannel&) = delete;

  const ChannelAddresses& addresses() const { return addresses_; }
  // The frame as a page: its place among the waiting pages.
  IPage* Frame() { return &framePage_; }

  // --- what pages and the frame send and post ---
  // WM_QUEUE_PAGE, posted: page (or Frame()) wants a turn for code.
  void PostQueuePage(int code, IPage* page);
  // The frame's own code, in its queue, with its turn posted.
  void QueueOwnCode(int code);
  // An acknowledgement (142, 143) in the priority queue, its send posted.
  void QueueAcknowledgement(int code);
  // WM_STAMP_HEADER: all 84 header bytes of packet. false for null.
  bool StampHeader(std::uint8_t* packet) const;
  // WM_STAMP_SHORT_HEADER: the 3-byte old header. false for null.
  static bool StampShortHeader(int code, std::uint8_t* buffer);
  // WM_ABORT_REQUEST.
  void AbortRequest();
  // WM_PROGRESS_TIMER.
  void StartProgressTimer();
  // WM_PROGRESS_ENABLE_CANCEL.
  void ProgressEnableCancel(bool enable, bool resetBar);
  // WM_CANCEL_PROGRESS from the progress view's Cancel.
  void CancelProgress();
  void CloseProgress();
  void ClearOwnQueue() { ownCodes_.clear(); }
  // WM_PAGE_ENABLE, posted to page.
  void PostPageDisable(IPage* page);

  // SendNextRequest: newRequest false sends the last request once more.
  // true when a datagram went out.
  bool SendNextRequest(bool newRequest);

  // --- what the socket's owner and the timer host hand in ---
  void OnDatagram(const ReceivedDatagram& datagram);
  void OnReceiveError();
  void OnTimer(int id);

  // --- the exchange state that pages and the frame read and write ---
  std::deque<int>& OwnCodes() { return ownCodes_; }
  std::deque<int>& PriorityCodes() { return priorityCodes_; }
  const std::deque<IPage*>& WaitingPages() const { return waitingPages_; }
  IPage* WaitingPage() const { return waitingPage_; }
  void ClearWaitingPage() { waitingPage_ = nullptr; }
  const SendRequest& LastRequest() const { return lastRequest_; }
  int SecondsWaited() const { return secondsWaited_; }
  void SetSecondsWaited(int seconds) { secondsWaited_ = seconds; }
  int Attempts() const { return attempts_; }
  int LastReplyCode() const { return lastReplyCode_; }
  bool TimedProgress() const { return timedProgress_; }
  bool Exiting() const { return exiting_; }
  void SetExiting(bool on) { exiting_ = on; }
  bool BlockAll() const { return blockAll_; }
  void SetBlockAll(bool on) { blockAll_ = on; }
  int CommErrorCount() const { return commErrorCount_; }
  void SetCommErrorCount(int count) { commErrorCount_ = count; }
  bool RequestBlocking() const { return requestBlocking_; }
  void SetRequestBlocking(bool on) { requestBlocking_ = on; }
  bool CancelPending() const { return cancelPending_; }
  void SetCancelPending(bool on) { cancelPending_ = on; }
  bool WaitForChangeNotice() const { return waitForChangeNotice_; }
  void SetWaitForChangeNotice(bool on) { waitForChangeNotice_ = on; }
  int AwaitedCode() const { return awaitedCode_; }
  void SetAwaitedCode(int code) { awaitedCode_ = code; }
  bool SkipQuery() const { return skipQuery_; }
  void SetSkipQuery(bool on) { skipQuery_ = on; }
  // The operator cancelled the management-data fetch: its 113 says so.
  bool CancelAsked() const { return cancelAsked_; }
  void SetCancelAsked(bool on) { cancelAsked_ = on; }
  // The last datagram taken in (its bytes stay until the next one).
  std::span<const std::uint8_t> Received() const { return {receiveBuffer_.data(), receivedLength_}; }

 private:
  class FramePage : public IPage {
   public:
    explicit FramePage(IFrameRequests* frame) : frame_(frame) {}
    bool FillRequest(SendRequest& request) override { return frame_->FillOwnRequest(request); }
    bool RequestDone(int error, ReplyRecord* reply) override { return frame_->FrameRequestDone(error, reply); }
    void DisableAfterError() override {}

   private:
    IFrameRequests* frame_;
  };

  void QueuePage(int code, IPage* page);
  bool Send(const SendRequest& request);
  void RefusedSend(IPage* filler, const SendRequest& request);
  // WM_REQUEST_DONE to page, else to the frame.
  void Deliver(IPage* page, int error, ReplyRecord* reply);
  void StartProgress(int total, const std::string& text);
  bool Accepted(const ReceivedDatagram& datagram) const;
  void TakeIn(int error);

  ChannelAddresses addresses_;
  ChannelParts parts_;
  FramePage framePage_;

  int secondsWaited_ = 0;
  int attempts_ = 0;
  std::array<std::uint8_t, hx5::telegram::kMaxDatagram> receiveBuffer_{};
  std::size_t receivedLength_ = 0;
  SendRequest lastRequest_;
  std::deque<IPage*> waitingPages_;
  std::deque<int> ownCodes_;
  std::deque<int> priorityCodes_;
  int lastReplyCode_ = 0xFFFF;
  bool timedProgress_ = false;
  bool exiting_ = false;
  bool blockAll_ = false;
  int commErrorCount_ = 0;
  bool requestBlocking_ = false;
  bool cancelPending_ = false;
  bool waitForChangeNotice_ = false;
  int awaitedCode_ = 0xFFFF;
  IPage* waitingPage_ = nullptr;
  bool skipQuery_ = false;
  bool cancelAsked_ = false;
};

}  // namespace hx5console::channel
