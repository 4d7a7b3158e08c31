// CHx5mSocketThread: the service's telegram thread on a controller or a
// member. The control thread starts it as its child and owns it. It holds
// the telegram socket, turns every accepted datagram into an object of its
// id's class and routes it, sends what the sequences hand to it (3025, or
// directly on their thread), drives every sequence's reply-wait sweep
// each 250 ms while some telegram waits for its reply or its turn,
// re-opens a socket that could not open every 5 s, and refreshes the
// interface and broadcast lists every 10 s. While nothing waits, the
// sweep's timer is held: the thread sleeps until a datagram, a telegram
// to send or its refresh.
//
// After it has sent the end of monitoring (127) it sends nothing else
// until ResumeSending.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "agent/sequences/seq_base.h"
#include "agent/telegrams/telegram_sender.h"
#include "platform/sync.h"

class CHx5mTelegramSocket;

class CHx5mSocketThread : public CHx5mSeqBase, public IHx5mTelegramSender {
 public:
  static constexpr std::uint32_t kStartMessage = 3024;
  static constexpr std::uint32_t kRetryTickMessage = 2148;
  static constexpr std::uint32_t kSocketRetryMessage = 2149;
  static constexpr std::uint32_t kInterfaceRefreshMessage = 2150;
  static constexpr std::uint32_t kFlushOutstandingMessage = 2153;
  static constexpr std::uint32_t kArmSweepMessage = 2151;
  // To the control.
  static constexpr std::uint32_t kSocketFailedNotice = 2026;   // the status monitor should hear
  static constexpr std::uint32_t kAddressChangedNotice = 2034;  // object: the new first address (std::string)

  static constexpr std::uint32_t kRetryTickMs = 250;
  static constexpr std::uint32_t kSocketRetryMs = 5000;
  static constexpr std::uint32_t kInterfaceRefreshMs = 10000;
  static constexpr std::uint8_t kMonitoringEndedId = 127;

  // control: the owner, which takes the requests and replies no sequence
  // takes; it outlives this thread. member: the PC is a member.
  CHx5mSocketThread(CHx5mSeqBase& control, bool member);
  ~CHx5mSocketThread() override;

  const char* GetClassName() const override { return "CHx5mSocketThread"; }

  // Sending goes on after an end of monitoring (the control's resume).
  void ResumeSending() { stopSending_ = false; }
  bool IsSendingStopped() const { return stopSending_; }
  bool IsSocketOpen() const { return socketOpen_; }
  // 250-ms ticks handled so far.
  std::uint32_t RetryTicks() const { return retryTicks_; }

  // What the sequences send through.
  hx5::ThreadId GetSenderThreadId() const override { return GetThreadId(); }
  void SendTelegramNow(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) override;
  void ArmReplyWaitSweep() override;

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnExit(int exitCode) override;

 private:
  void OnStart();
  void OnSendTelegram(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value);
  void OnArmSweep();
  void OnRetryTick();
  void OnSocketRetry();
  void OnInterfaceRefresh();
  void OnFlushOutstanding();
  void OnTelegramReceived(std::unique_ptr<CHx5mTelegram> received);
  // Opens the socket when it is missing; true when it is open.
  bool OpenSocket();
  void CloseSocket();
  void ReportSendFailure(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value);

  CHx5mSeqBase& control_;
  const bool member_;
  const std::uint16_t nodeKind_;
  std::uint16_t lastInterfaceCount_ = 0xFFFF;  // none before the first refresh
  // Serialises every send, and the socket's creation, lists and end.
  hx5::CriticalSection sendLock_;
  std::unique_ptr<CHx5mTelegramSocket> socket_;
  std::atomic<bool> socketOpen_{false};
  std::atomic<bool> stopSending_{false};
  std::atomic<std::uint32_t> retryTicks_{0};
  // Set before the arm message is posted and cleared by the tick that
  // finds nothing waiting, so a telegram that starts to wait meanwhile
  // always has a tick or an arm message coming.
  std::atomic<bool> sweepArmed_{false};
  bool bindFailureLogged_ = false;
  std::uint32_t retryTickTimer_ = 0;
  bool sweepTicking_ = false;  // the tick timer runs (else held or not made yet)
  std::uint32_t socketRetryTimer_ = 0;
  std::uint32_t refreshTimer_ = 0;
};
