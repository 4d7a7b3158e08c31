/*
 * Polls a UPS's measurements and turns them into the state of eight bar meters. Page ticks queue
 * the page on the channel, FillRequest builds the next request, and RequestDone decodes the reply
 * into states_, then lays out changed scales and draws changed values, in that order. The flags
 * scaleChanged and valueChanged limit the work to the meters concerned, while redrawAll_ overrides
 * both. A communication error or a UPS out of touch stops the polling until OnPageStart runs
 * again.
 */
#include "console/pages/status/ups_meter_page.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

#include "common/telegram_header.h"
#include "console/channel/message_service.h"
#include "console/data/mng_records.h"
#include "console/pages/status/qt_ups_meter_window.h"

namespace hx5console {

namespace {

namespace tg = hx5::telegram;

// These ids go into the request's id byte, and a reply is accepted only if it carries the one last
// asked for.
constexpr int kBlockOutput = 4, kBlockInput = 5, kBlockBattery = 6;
constexpr int kRequestTimeoutSec = 5, kRequestRetries = 4;
constexpr int kBatteryTextId = 4074;

// Tells which field of a meter's state a label shows; kFixed takes the number written in the table
// instead, such as 100 or 30.
enum LabelRole { kMin, kMax, kMark, kSecond, kLowAlarm, kHighAlarm, kHighWarning, kFixed };
struct LabelOf {
  int id;
  LabelRole role;
  int fixed = 0;
};

// The scale labels of each meter, in the order of the meters.
const std::vector<LabelOf>& LabelsOf(int meter) {
  // Indexed by meter number, so the rows must keep the order of the meter constants. The ids
  // become the keys of labels_.
  static const std::array<std::vector<LabelOf>, kMeterCount> kLabels = {{
      {{4027, kLowAlarm}, {4028, kHighAlarm}, {4045, kMin}, {4046, kMax}, {1061, kMark}},
      {{4029, kLowAlarm}, {4030, kHighAlarm}, {4047, kMin}, {4048, kMax}, {1062, kMark}},
      {{4049, kLowAlarm}, {4050, kHighAlarm}, {1067, kMark}},
      {{4052, kLowAlarm}, {4051, kHighAlarm}, {1063, kMark}},
      {{4053, kMin}, {4054, kFixed, 100}, {1064, kMark}, {1065, kSecond}},
      {{4044, kMin}, {4032, kMax}, {4031, kHighWarning}, {4058, kLowAlarm}, {4059, kHighAlarm}},
      {{4042, kMin}, {4033, kMax}, {1066, kMark}},
      {{4043, kMin}, {4034, kFixed, 30}, {4035, kFixed, 60}},
  }};
  return kLabels[static_cast<std::size_t>(meter)];
}

int LabelValue(const MeterState& state, const LabelOf& label) {
  switch (label.role) {
    case kMin: return state.scaleMin;
    case kMax: return state.scaleMax;
    case kMark: return state.mark;
    case kSecond: return state.secondLabel;
    case kLowAlarm: return state.lowAlarm;
    case kHighAlarm: return state.highAlarm;
    case kHighWarning: return state.highWarning;
    case kFixed: return label.fixed;
  }
  return 0;
}

bool IsVoltage(int meter) { return meter == kMeterInputVoltage || meter == kMeterOutputVoltage; }
bool IsFrequency(int meter) { return meter == kMeterInputFrequency || meter == kMeterOutputFrequency; }

// 16 characters are enough for a 32-bit int: the longest, -2147483648, takes 11 and the
// terminator.
std::string Decimal(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return text;
}

// Selection 1 gives phase 2, 2 phase 3, anything else phase 1.
int PhaseOf(int selection) { return selection == 1 || selection == 2 ? selection + 1 : 1; }

}  // namespace

// ResetMeterStates sets redrawAll_, so the layout that follows gives every bar its scale and
// labels before a window or a reply exists.
CUpsMeterPage::CUpsMeterPage(const CMngData& live) : CConsolePage(kDialogId), live_(live) {
  for (int meter = 0; meter < kMeterCount; ++meter) bars_[static_cast<std::size_t>(meter)].Create(Placement(meter));
  ResetMeterStates();
  LayoutMeters(false);
}

MeterRect CUpsMeterPage::Placement(int meter) {
  // Two columns from x = 15 and x = 260, four rows.
  const int column = meter % 2 == 0 ? 15 : 260;
  // Even meters stand left, odd ones right. Meter 5 is in the right column, third row: top = 74 +
  // 70 * 2 = 214, giving the rectangle 260, 214, 480, 228.
  const int top = 74 + 70 * (meter / 2);
  return {column, top, column + 220, top + 14};
}

// Groups 6, 9 and 10 belong to no meter, hence the jump from 5 to 7. DecodeBlock3 switches 6 and
// 10 by itself.
int CUpsMeterPage::GroupOfMeter(int meter) {
  static constexpr std::array<int, kMeterCount> kGroups = {0, 1, 2, 3, 4, 5, 7, 8};
  return kGroups[static_cast<std::size_t>(meter)];
}

QWidget* CUpsMeterPage::MakeWindow(QWidget* parent) {
  auto* window = new UpsMeterWindow(*this, parent);
  window_ = window;
  return window;
}

void CUpsMeterPage::Refresh() {
  if (window_) window_->Sync();
}

// ---- meter states, layout and drawing

void CUpsMeterPage::ResetMeterStates() {
  states_ = DefaultMeterStates();
  redrawAll_ = true;
}

// With refresh false this is a fresh start: the phase selections return to phase 1 and redrawAll_
// is used up here. With refresh true redrawAll_ stays set, because the DrawMeters call that
// follows still needs it.
void CUpsMeterPage::LayoutMeters(bool refresh) {
  if (!refresh) phaseSelection_ = {0, 0};
  for (int meter = 0; meter < kMeterCount; ++meter) {
    MeterState& state = states_[static_cast<std::size_t>(meter)];
    if (!redrawAll_ && !state.scaleChanged) continue;
    CBarMeter& bar = bars_[static_cast<std::size_t>(meter)];
    bar.SetScale(state.scaleMin, state.scaleMax, state.lowAlarm, state.highAlarm, state.lowWarning,
                 state.highWarning, state.bandWidth);
    for (const LabelOf& label : LabelsOf(meter)) {
      const int value = LabelValue(state, label);
      MeterPoint pos = bar.GetScaleLabelPos(value);
      // Close labels of a voltage meter stand apart once values arrive.
      if (refresh && IsVoltage(meter)) {
        // The shift is applied to a position just computed from the scale, so repeated layouts do
        // not add up: a low alarm label at x = 100 lands on 87 each time.
        if (label.role == kLowAlarm) pos.x -= 13;
        if (label.role == kHighAlarm) pos.x += 4;
        if (label.role == kMark) pos.x -= 4;
      }
      labels_[label.id] = {Decimal(value), pos};
    }
    // The battery text has no change flag of its own. It reaches its label only when the battery
    // meter is laid out, which is why DecodeBlock3 sets scaleChanged for a new battery code.
    if (meter == kMeterBattery) labels_[kBatteryTextId].text = batteryText_;
    state.scaleChanged = false;
  }
  if (!refresh) redrawAll_ = false;
  Refresh();
}

void CUpsMeterPage::DrawMeters() {
  // Clearing hasValue does not set valueChanged, so a caller that wants all meters emptied sets
  // redrawAll_ first, as OnPageStart and CommStopped do.
  if (upsCommStopped_) {
    for (int group = 0; group < kGroupCount; ++group) EnableMeterGroup(group, false);
    for (MeterState& state : states_) state.hasValue = false;
  }
  for (int meter = 0; meter < kMeterCount; ++meter) {
    MeterState& state = states_[static_cast<std::size_t>(meter)];
    if (!redrawAll_ && !state.valueChanged) continue;
    CBarMeter& bar = bars_[static_cast<std::size_t>(meter)];
    bar.SetValue(state.value);
    bar.SetHasValue(state.hasValue);
    const bool off = IsFrequency(meter) && FrequencyMetersOff();
    int mode = kMeterNormal;
    // Being switched off comes before every other mode. The battery meter is dimmed only by a
    // communication error, the others by a value out of range as well.
    if (off) {
      mode = kMeterInactive;
    } else if (meter == kMeterBattery ? commError_ : (state.outOfRange || commError_)) {
      mode = kMeterDimmed;
    }
    bar.Redraw(mode);
    MeterValueText& text = texts_[static_cast<std::size_t>(meter)];
    if (state.hasValue) {
      text.text = state.outOfRange ? (meter == kMeterRemaining ? "????" : "???") : Decimal(state.value);
    } else {
      text.text = "     ";
    }
    // This call also sets the colour, so the black and the fixed x of a switched-off frequency
    // meter have to be written after it.
    text.pos = bar.GetValueTextPos(&text.colour);
    if (off) {
      text.colour = {0, 0, 0};
      text.pos.x = meter == kMeterInputFrequency ? 122 : 368;
    }
    // Remembered so that the next SetMeterValue or SetMeterNone can tell whether the meter needs
    // drawing again.
    state.drawnValue = state.value;
    state.valueChanged = false;
  }
  redrawAll_ = false;
  Refresh();
}

// Compares with the value last drawn, not the one last received: after 100 was drawn, another 100
// leaves the meter alone and 101 marks it. An out-of-range value is kept and shown as question
// marks.
void CUpsMeterPage::SetMeterValue(int meter, int value) {
  MeterState& state = states_[static_cast<std::size_t>(meter)];
  state.value = value;
  state.outOfRange = !InMeterRange(meter, value);
  state.hasValue = true;
  EnableMeterGroup(GroupOfMeter(meter), true);
  state.valueChanged = state.drawnValue != state.value;
}

void CUpsMeterPage::SetMeterNone(int meter) {
  MeterState& state = states_[static_cast<std::size_t>(meter)];
  // A number that differs from what was drawn gets the meter redrawn empty: with 100 on show, -1
  // != 100 sets valueChanged.
  state.value = -1;
  state.hasValue = false;
  EnableMeterGroup(GroupOfMeter(meter), false);
  state.valueChanged = state.drawnValue != state.value;
}

// ---- the page's life

void CUpsMeterPage::OnPageStart(std::uint32_t key) {
  // A late reply to a request sent before this start now matches no expected id and is dropped, as
  // long as no new request has been built.
  expectedReply_ = kNoReply;
  OnPageEnable(true);
  key_ = CNodeKey(key);
  const std::optional<int> interfaceType = live_.GetUpsInterfaceType(key_);
  hasGroup_ = interfaceType.has_value();
  upsInterfaceType_ = interfaceType.value_or(0);
  ResetMeterStates();
  LayoutMeters(false);
  for (int g = 0; g < kGroupCount - 1; ++g) EnableMeterGroup(g, false);
  for (MeterState& state : states_) state.hasValue = false;
  for (MeterState& state : states_) state.outOfRange = false;
  requestCounter_ = 0;
  batteryState_ = kNoReply;
  // LayoutMeters(false) above has used up redrawAll_, hence it is set again before DrawMeters.
  batteryText_.clear();
  // What a repaint of the new page shows: every meter.
  redrawAll_ = true;
  DrawMeters();
  upsName_ = hasGroup_ ? live_.GetGroupUpsName(0).value_or(std::string()) : std::string();
  idle_ = true;
  tickCount_ = 0;
  commError_ = false;
  if (channel_) {
    channel_->SetCommErrorCount(0);
    // Lifts the block that BlockRequests put on when the operator was about to leave. Under it
    // FillRequest would send nothing and RequestDone would turn replies away.
    channel_->SetRequestBlocking(false);
    channel_->SetCancelPending(false);
  }
  upsCommStopped_ = GroupUpsState() == kUpsCommStopped;
  commStoppedCount_ = 0;
  messages_.Clear();
  if (upsCommStopped_) {
    // Counts as the first report, so a later CommStopped does not queue the same message again.
    commStoppedCount_ = 1;
    messages_.Add(kCommStoppedText, channel::kProductCaption, channel::kMbOk | channel::kMbIconExclamation);
    PostQueuedMessage();
    // What the repaint after the start shows: every meter empty.
    redrawAll_ = true;
    DrawMeters();
  }
  Refresh();
}

// A state update that reports the UPS out of touch stops the polling at
// once rather than with the next reply.
void CUpsMeterPage::OnConfigChanged(std::uint32_t) {
  // No reply is at hand here, hence the null. The test of upsCommStopped_ keeps further updates
  // from repeating the stop.
  if (hasGroup_ && !upsCommStopped_ && GroupUpsState() == kUpsCommStopped) CommStopped(nullptr);
}

// The test for equality fires once per count, at tick 25. The next wait begins when
// OnMeasurementBlock sets tickCount_ back to 0 after decoding a reply.
void CUpsMeterPage::OnPageTick() {
  ++tickCount_;
  if (tickCount_ == kPollTicks && idle_ && !commError_ && !upsCommStopped_ && hasGroup_ && channel_) {
    channel_->PostQueuePage(0, this);
  }
}

// Enabling does not bring the phase selectors back; they return when a reply holds entry 5, the
// voltage of phase 3.
void CUpsMeterPage::OnPageEnable(bool enable) {
  if (!enable) phaseEnabled_ = {false, false};
  batteryTextEnabled_ = enable;
  Refresh();
}

// The block holds until the next OnPageStart. A reply arriving meanwhile is refused before idle_
// is restored, so that start also has to set idle_.
bool CUpsMeterPage::BlockRequests() {
  if (channel_) channel_->SetRequestBlocking(true);
  return false;
}

// An unknown selector is ignored and the index is held to 0-2, so 5 becomes 2, phase 3. Nothing is
// requested or redrawn here; the decoders read the selection.
void CUpsMeterPage::SelectPhase(int selector, int index) {
  if (selector != kInputPhase && selector != kOutputPhase) return;
  phaseSelection_[static_cast<std::size_t>(selector)] = std::clamp(index, 0, 2);
}

// Puts the state together from two bytes, low byte first: 31 and 0 give 31, kUpsCommStopped.
// Without a group the result is 0, which does not count as stopped.
int CUpsMeterPage::GroupUpsState() const {
  const MngGroupRecord* group = live_.FindGroup(key_);
  if (!group) return 0;
  return group->bytes[mng_group::kUpsState] | (group->bytes[mng_group::kUpsState + 1] << 8);
}

// Defers the box to the event loop, so the page start or reply handling that queued it finishes
// first. Each message added gets one such call, and each call takes one message.
void CUpsMeterPage::PostQueuedMessage() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { ShowQueuedMessage(); }, Qt::QueuedConnection);
}

void CUpsMeterPage::ShowQueuedMessage() {
  if (messages_.Empty()) return;
  if (channel_) channel_->CloseProgress();
  const auto box = messages_.TakeNext();
  if (box && frame_) frame_->ShowMessage(box->text, box->caption, box->style);
}

// ---- requests and replies

bool CUpsMeterPage::FillRequest(channel::SendRequest& request) {
  // idle_ is cleared below and set again by RequestDone, so only one request is under way at a
  // time.
  if (!idle_ || commError_ || (channel_ && channel_->RequestBlocking())) return false;
  int id = kBlockOutput;
  // Counts 0, 1 and 2 ask for blocks 4, 5 and 6; 3 wraps to 0 and block 4. The counter moves on
  // only after a reply was decoded, so a block that brought no data is not skipped.
  switch (requestCounter_) {
    case 0: id = kBlockOutput; break;
    case 1: id = kBlockInput; break;
    case 2: id = kBlockBattery; break;
    default:
      requestCounter_ = 0;
      id = kBlockOutput;
  }
  BuildMeasurementRequest(id, request);
  idle_ = false;
  return true;
}

// The packet must have room for header and payload, as the copy does not check. The length field
// in the header counts the payload alone, request.length both.
void CUpsMeterPage::BuildMeasurementRequest(int id, channel::SendRequest& request) {
  if (channel_) channel_->StampHeader(request.packet.data());
  request.packet[tg::kIdOffset] = static_cast<std::uint8_t>(id);
  request.packet[tg::kResultOffset] = tg::kRequest;
  const wire::Payload payload = wire::EncodeMeterSetRequest();
  tg::WriteU16(request.packet.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), request.packet.begin() + tg::kPayloadOffset);
  request.timeoutSec = kRequestTimeoutSec;
  request.retries = kRequestRetries;
  request.length = static_cast<int>(tg::kHeaderSize + payload.size());
  expectedReply_ = id;
}

// False means the reply was not taken: there is none, the page has stopped or is blocked, the
// packet is too short for an id, or the id is not one of the three blocks.
bool CUpsMeterPage::RequestDone(int error, channel::ReplyRecord* reply) {
  if (!reply || commError_ || (channel_ && channel_->RequestBlocking())) return false;
  if (reply->packet.size() <= tg::kIdOffset) return false;
  const int id = reply->packet[tg::kIdOffset];
  if (id != kBlockOutput && id != kBlockInput && id != kBlockBattery) return false;
  OnMeasurementBlock(id, error, *reply);
  // The layout comes before the drawing because it hands the bars their new scale, on which the
  // value is then drawn.
  RelayoutChangedMeters();
  DrawMeters();
  idle_ = true;
  return true;
}

void CUpsMeterPage::OnMeasurementBlock(int id, int error, channel::ReplyRecord& reply) {
  reply.handled = 1;
  if (expectedReply_ != id) return;
  // Cleared at once, so a second reply with the same id is marked handled but not decoded.
  expectedReply_ = kNoReply;
  const auto packet = reply.packet;
  if (error != channel::kCommOk) {
    commError_ = true;
    if (frame_) frame_->CommError(error, packet);
    // The values have not changed, only the mode, so without this no meter would be drawn dimmed.
    redrawAll_ = true;
    DrawMeters();
    tickCount_ = 0;
    return;
  }
  if (packet.size() > tg::kResultOffset && packet[tg::kResultOffset] != 0) {
    if (frame_) frame_->ReplyError(packet);
    return;
  }
  // The group's recorded state outweighs the reply: its measurements are dropped undecoded.
  if (GroupUpsState() == kUpsCommStopped) {
    CommStopped(&reply);
    return;
  }
  // A packet with nothing after the header is decoded as an empty payload.
  const auto payload = packet.size() > tg::kHeaderSize ? packet.subspan(tg::kHeaderSize) : packet.subspan(0, 0);
  const wire::UpsMeterSet set = wire::DecodeMeterSet(payload);
  if (id == kBlockOutput) DecodeBlock1(set);
  if (id == kBlockInput) DecodeBlock2(set);
  if (id == kBlockBattery) DecodeBlock3(set);
  ++requestCounter_;
  tickCount_ = 0;
}

void CUpsMeterPage::CommStopped(channel::ReplyRecord* reply) {
  // Only the first call since the page start queues the message. If a state update has stopped the
  // page and an open request is answered afterwards, the count becomes 2 and no second box
  // appears.
  if (++commStoppedCount_ == 1) {
    if (reply) reply->finished = 0;
    messages_.Add(kCommStoppedText, channel::kProductCaption, channel::kMbOk | channel::kMbIconExclamation);
    PostQueuedMessage();
  }
  upsCommStopped_ = true;
  batteryText_.clear();
  redrawAll_ = true;
  RelayoutChangedMeters();
  DrawMeters();
}

// Entries 3 to 5 are the output voltages of phases 1 to 3, so phase 2 reads entry 3 + 2 - 1 = 4.
// Entry 5 being present is what enables the selector, which picks the phase for both voltage and
// load. A missing entry empties its meter.
void CUpsMeterPage::DecodeBlock1(const wire::UpsMeterSet& set) {
  ApplyVoltageScale(states_[kMeterOutputVoltage], set, 0, 1, 2);
  ApplyFrequencyScale(states_[kMeterOutputFrequency], set, 26, 27);
  if (set.Has(5)) phaseEnabled_[kOutputPhase] = true;
  const int phase = PhaseOf(phaseSelection_[kOutputPhase]);
  const std::size_t voltage = 3 + static_cast<std::size_t>(phase) - 1;
  if (set.Has(voltage)) {
    SetMeterValue(kMeterOutputVoltage, RoundedUnsigned(set.Value(voltage)));
  } else {
    SetMeterNone(kMeterOutputVoltage);
  }
  const int load = LoadOfPhase(set, phase);
  if (load != -1) {
    SetMeterValue(kMeterLoad, load);
  } else {
    SetMeterNone(kMeterLoad);
  }
  if (set.Has(28)) {
    SetMeterValue(kMeterOutputFrequency, RoundedUnsigned(set.Value(28)));
  } else {
    SetMeterNone(kMeterOutputFrequency);
  }
}

void CUpsMeterPage::DecodeBlock2(const wire::UpsMeterSet& set) {
  // Entries of items 100-199.
  ApplyVoltageScale(states_[kMeterInputVoltage], set, 0, 1, 2);
  ApplyFrequencyScale(states_[kMeterInputFrequency], set, 90, 91);
  if (set.Has(26)) {
    SetMeterValue(kMeterInputFrequency, RoundedSigned(set.Value(26)));
  } else {
    SetMeterNone(kMeterInputFrequency);
  }
  if (set.Has(5)) phaseEnabled_[kInputPhase] = true;
  // Phases 1 to 3 are entries 3 to 5: selection 2 is phase 3 and reads entry 2 + 3 = 5.
  const std::size_t voltage = 2 + static_cast<std::size_t>(PhaseOf(phaseSelection_[kInputPhase]));
  if (set.Has(voltage)) {
    SetMeterValue(kMeterInputVoltage, RoundedSigned(set.Value(voltage)));
  } else {
    SetMeterNone(kMeterInputVoltage);
  }
}

void CUpsMeterPage::DecodeBlock3(const wire::UpsMeterSet& set) {
  // Entries of items 200-299.
  constexpr std::size_t kRemaining = 6, kCharge = 8, kBatteryCode = 9, kTemperature = 13;
  ApplyTemperatureScale(states_[kMeterTemperature], set);
  if (set.Has(kTemperature)) {
    SetMeterValue(kMeterTemperature, RoundedSigned(set.Value(kTemperature)));
  } else {
    SetMeterNone(kMeterTemperature);
  }
  if (set.Has(kRemaining)) {
    SetMeterValue(kMeterRemaining, Truncated(set.Value(kRemaining)));
  } else {
    SetMeterNone(kMeterRemaining);
  }
  if (set.Has(kCharge)) {
    SetMeterValue(kMeterBattery, RoundedSigned(set.Value(kCharge)));
  } else {
    SetMeterNone(kMeterBattery);
  }
  batteryText_.clear();
  if (set.Has(kBatteryCode)) {
    const int code = set.Value(kBatteryCode);
    batteryText_ = BatteryStateText(code);
    EnableMeterGroup(6, true);
    // Only a new code causes a layout and so a new label text. After a page start batteryState_ is
    // 0xFFFF, so a first code of 2 counts as changed and a second 2 does not.
    states_[kMeterBattery].scaleChanged = code != batteryState_;
    batteryState_ = code;
  } else {
    states_[kMeterBattery].scaleChanged = false;
    batteryState_ = kNoReply;
    EnableMeterGroup(6, false);
  }
  // Tests the entry as received, not the rounded number on the battery meter.
  EnableMeterGroup(10, set.Value(kCharge) != 0);
}

}  // namespace hx5console
