// CUpsMeterPage (dialog 3013): a UPS's measurements on eight bar meters,
// polled from the service with the measurement requests 4, 5 and 6 in
// turn, one request 25 tab-view ticks after the previous reply. The page
// keeps what its window shows (meter faces, scale labels, value texts,
// enabled groups); the window (qt_ups_meter_window.h) only shows it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include <QPointer>

#include "console/channel/msg_box_queue.h"
#include "console/channel/request_channel.h"
#include "console/data/mng_data.h"
#include "console/pages/status/bar_meter.h"
#include "console/pages/status/meter_readings.h"
#include "console/views/console_page.h"

namespace hx5console {

class UpsMeterWindow;

// What the page reports to the frame, which owns the texts.
class IMeterPageFrame {
 public:
  virtual ~IMeterPageFrame() = default;
  // A request of the page failed (time-out, cancel, socket).
  virtual void CommError(int error, std::span<const std::uint8_t> packet) = 0;
  // The service answered with a non-zero status.
  virtual void ReplyError(std::span<const std::uint8_t> packet) = 0;
  // A message box of the product (it does not block).
  virtual void ShowMessage(const std::string& text, const std::string& caption, unsigned style) = 0;
};

// A scale label or the battery state text as the page placed it.
struct MeterLabel {
  std::string text;
  MeterPoint pos;
};

// A meter's value text, written under the meter by the page.
struct MeterValueText {
  std::string text;
  MeterPoint pos;
  MeterRgb colour;
};

class CUpsMeterPage : public CConsolePage {
 public:
  static constexpr int kDialogId = 3013;
  static constexpr int kPollTicks = 25;
  static constexpr unsigned kHelpContext = 0x20101;
  static constexpr int kGroupCount = 11;
  static constexpr int kNoReply = 0xFFFF;
  static constexpr int kUpsCommStopped = 31;
  static constexpr int kInterfaceWithoutFrequency = 10;
  static constexpr const char* kCommStoppedText = "通信異常が発生しました。";
  // The phase selectors: input voltage, output voltage and load.
  static constexpr int kInputPhase = 0, kOutputPhase = 1;

  explicit CUpsMeterPage(const CMngData& live);

  void AttachChannel(channel::CRequestChannel* channel) { channel_ = channel; }
  void AttachFrame(IMeterPageFrame* frame) { frame_ = frame; }

  // --- the page contract
  void OnPageStart(std::uint32_t key) override;
  void OnConfigChanged(std::uint32_t key) override;
  void OnPageTick() override;
  void OnPageEnable(bool enable) override;
  bool QueryNodeChange(std::uint32_t) override { return BlockRequests(); }
  bool QueryTabChange() override { return BlockRequests(); }
  bool QueryModeChange(int) override { return BlockRequests(); }
  unsigned HelpContext() const override { return kHelpContext; }
  bool FillRequest(channel::SendRequest& request) override;
  bool RequestDone(int error, channel::ReplyRecord* reply) override;

  // The operator chose phase 1-3 (index 0-2) on a selector; it counts
  // from the next reply of its block.
  void SelectPhase(int selector, int index);
  // The head of the page's message boxes, once the progress has closed.
  void ShowQueuedMessage();

  // --- what the window shows
  static MeterRect Placement(int meter);
  static int GroupOfMeter(int meter);
  const CBarMeter& Meter(int meter) const { return bars_[static_cast<std::size_t>(meter)]; }
  const MeterState& State(int meter) const { return states_[static_cast<std::size_t>(meter)]; }
  const MeterValueText& ValueText(int meter) const { return texts_[static_cast<std::size_t>(meter)]; }
  // Scale labels and the battery state text (4074), by control id.
  const std::map<int, MeterLabel>& Labels() const { return labels_; }
  bool GroupEnabled(int group) const { return groupEnabled_[static_cast<std::size_t>(group)]; }
  bool PhaseSelectorEnabled(int selector) const { return phaseEnabled_[static_cast<std::size_t>(selector)]; }
  int PhaseSelection(int selector) const { return phaseSelection_[static_cast<std::size_t>(selector)]; }
  bool BatteryTextEnabled() const { return batteryTextEnabled_; }
  const std::string& BatteryText() const { return batteryText_; }
  const std::string& UpsName() const { return upsName_; }
  int UpsInterfaceType() const { return upsInterfaceType_; }
  bool FrequencyMetersOff() const { return upsInterfaceType_ == kInterfaceWithoutFrequency; }

  // --- the polling state, for those who watch it
  bool Idle() const { return idle_; }
  bool CommErrorStopped() const { return commError_; }
  bool UpsCommStopped() const { return upsCommStopped_; }
  int TickCount() const { return tickCount_; }
  int ExpectedReply() const { return expectedReply_; }
  std::size_t QueuedMessages() const { return messages_.Size(); }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  bool BlockRequests();
  void ResetMeterStates();
  void LayoutMeters(bool refresh);
  void RelayoutChangedMeters() { LayoutMeters(true); }
  void DrawMeters();
  void EnableMeterGroup(int group, bool enable) { groupEnabled_[static_cast<std::size_t>(group)] = enable; }
  void SetMeterValue(int meter, int value);
  void SetMeterNone(int meter);
  void BuildMeasurementRequest(int id, channel::SendRequest& request);
  void OnMeasurementBlock(int id, int error, channel::ReplyRecord& reply);
  void DecodeBlock1(const wire::UpsMeterSet& set);
  void DecodeBlock2(const wire::UpsMeterSet& set);
  void DecodeBlock3(const wire::UpsMeterSet& set);
  // The UPS stopped talking to its service: the meters empty, no polling.
  void CommStopped(channel::ReplyRecord* reply);
  int GroupUpsState() const;
  void PostQueuedMessage();
  void Refresh();

  const CMngData& live_;
  channel::CRequestChannel* channel_ = nullptr;
  IMeterPageFrame* frame_ = nullptr;
  QPointer<UpsMeterWindow> window_;

  std::array<CBarMeter, kMeterCount> bars_{};
  MeterStates states_{};
  std::array<MeterValueText, kMeterCount> texts_{};
  std::map<int, MeterLabel> labels_;
  std::array<bool, kGroupCount> groupEnabled_{};
  std::array<bool, 2> phaseEnabled_{};
  std::array<int, 2> phaseSelection_{};
  bool batteryTextEnabled_ = true;
  bool redrawAll_ = true;
  int upsInterfaceType_ = 0;
  std::string upsName_;
  CNodeKey key_;
  bool hasGroup_ = false;

  int tickCount_ = 0;
  int requestCounter_ = 0;
  bool idle_ = true;
  bool commError_ = false;
  int batteryState_ = kNoReply;
  bool upsCommStopped_ = false;
  int commStoppedCount_ = 0;
  int expectedReply_ = kNoReply;
  channel::CMsgBoxQueue messages_;
  std::string batteryText_;
};

}  // namespace hx5console
