// CHx5mSeqUmcUdmChangeManagementData: a manager changed the management
// data (UPS group record, load segments, connected devices): the sequence
// fetches them from the manager (118, 119 with the segment count, 120 per
// segment, 121 with the device count, 122 per device), commits them, tells
// the manager it has finished (113), then tells the console and the domain
// monitor, each when registered, that the data changed (112) and waits for
// each to have read them again (its 113), and at last stops the member
// managers of members no longer in the device table.
//
// Telegrams of the data exchange go to the domain monitor here, to the
// console in the console's variant. Exclusive-use slot 1 is held while a
// notice is out and released when the thread ends.
//
// A refused or missing reply aborts: while the data is not committed the
// control rereads it from the files (2328) and the thread ends; afterwards
// the domain monitor's data count as stale, slot 1 is released and the
// thread waits to be ended. A count above what the tables hold aborts as a
// refusal does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "agent/sequences/seq_base.h"

// What the change sequences need of the rest of the service.
struct CHx5mManagerChangeServices {
  // Stops the member managers of members that are no longer in the device
  // table; the control gives its manager table's operation.
  std::function<void()> stopRemovedMemberManagers;
};

class CHx5mSeqUmcUdmChangeManagementData : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStepGroup = 1024;
  static constexpr std::uint32_t kStepSegmentCount = 1025;
  static constexpr std::uint32_t kStepSegments = 1026;
  static constexpr std::uint32_t kStepDeviceCount = 1027;
  static constexpr std::uint32_t kStepDevices = 1028;
  static constexpr std::uint32_t kStepCommit = 1029;
  static constexpr std::uint32_t kStepMonitorNotice = 1030;
  static constexpr std::uint32_t kStepMonitorWait = 1031;
  static constexpr std::uint32_t kStepConsoleNotice = 1032;
  static constexpr std::uint32_t kStepConsoleWait = 1033;
  static constexpr std::uint32_t kStepStopRemovedMembers = 1034;
  static constexpr std::uint32_t kSuspendNotice = 2152;
  // The most records a count may announce: the tables hold 64 each.
  static constexpr int kMostRecords = 64;
  static constexpr std::uint16_t kConsole = 18;
  static constexpr std::uint16_t kDomainMonitor = 49;

  using Words = std::array<std::uint32_t, 3>;

  CHx5mSeqUmcUdmChangeManagementData(hx5::ThreadId ownerThreadId, const Words& words,
                                     CHx5mManagerChangeServices services = {});

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmChangeManagementData"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;
  bool DispatchReply(const std::string& key, CHx5mTelegram& telegram) override;

  bool OnRequest113(CHx5mTelegram& telegram) override;
  bool OnReply112(CHx5mTelegram& telegram) override;
  bool OnReply113(CHx5mTelegram& telegram) override;
  bool OnReply118(CHx5mTelegram& telegram) override;
  bool OnReply119(CHx5mTelegram& telegram) override;
  bool OnReply120(CHx5mTelegram& telegram) override;
  bool OnReply121(CHx5mTelegram& telegram) override;
  bool OnReply122(CHx5mTelegram& telegram) override;

  bool IsDataPending() const { return dataPending_; }
  bool IsAborted() const { return aborted_; }

 protected:
  // The variants: their steps, and whether data is still to come.
  CHx5mSeqUmcUdmChangeManagementData(hx5::ThreadId ownerThreadId, const Words& words, bool dataPending,
                                     bool finished, std::initializer_list<std::uint32_t> steps,
                                     CHx5mManagerChangeServices services);

  // Where the data exchange goes.
  virtual void AddressToManager(CHx5mTelegram& telegram) const;
  // A manager's 113 after its re-read; the suspend-exit variant gives slot
  // 1 back here.
  virtual void OnManagerReread() {}
  // After the 112 was answered 0: the others go on to their wait step.
  virtual void OnNoticeTaken() { AdvanceAndPost(0, 0, 1); }

  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnExit(int exitCode) override;
  // The reply hooks move the steps.
  void OnAllReplied() override {}
  void OnSendFailed() override { AbortWhenNothingOutstanding(); }
  void OnReplyTimedOut() override { AbortWhenNothingOutstanding(); }

 private:
  void SendGroupRecord();
  void SendCount(std::uint8_t id, std::uint16_t kind);
  void SendNextRecord(std::uint8_t id);
  void ClearDevicesBeyondTotal();
  void Commit();
  void Notice(std::uint16_t manager);
  void SendNotice();
  bool CountFits(const CHx5mTelegram& telegram);
  bool RecordDone(const CHx5mTelegram& telegram);
  void AbortWhenNothingOutstanding();
  void Abort(const char* why);

  const Words words_;
  CHx5mManagerChangeServices services_;
  bool dataPending_;
  bool finished_;
  bool aborted_ = false;
  bool slotLeftToReread_ = false;  // the control gives the slot back after its reread
  std::uint16_t noticeTo_ = 0;
};
