/*
 * Brings up the link to a serial UPS and tears it down. OpenXcpLink runs the steps in a fixed
 * order: open the port, search for a rate that gets an identification, read the command list,
 * negotiate a faster rate, then identify the UPS in detail. Block requests go through blocks_,
 * which calls back into this object by hooks, and the rate in use is kept in the configuration
 * record. Running() is checked between steps so that a stop takes effect early.
 */
#include "agent/xcp/serial_link.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "platform/diag_log.h"

namespace hx5::xcp {

namespace {

constexpr std::uint8_t kIdentifyWithAuthorisation = 0xA0;
constexpr std::uint8_t kIdentify = 0x31;
constexpr std::uint8_t kListCommands = 0x40;
constexpr std::uint8_t kIdBlockType = 1;
constexpr std::uint8_t kCommandListType = 16;
constexpr std::uint32_t kAfterEscapeMs = 100;

}  // namespace

// Each rate appears once, at its first place: a stored 9600 is tried first and skipped in the
// later lists. The zeros that fill a RateList are not settable, so add drops them too.
std::vector<std::uint16_t> SearchOrder(std::uint16_t storedRate, const RateList& reported) {
  std::vector<std::uint16_t> order;
  const auto add = [&order](std::uint16_t rate) {
    if (IsSettableRate(rate) && std::find(order.begin(), order.end(), rate) == order.end()) order.push_back(rate);
  };
  add(storedRate);
  for (const RateList* list : {&reported, &kStartRates}) {
    for (std::uint16_t rate : *list) add(rate);
  }
  add(kMovedToRate);
  return order;
}

// The hooks given to blocks_ capture this, so the object must stay at its address while they are
// in use.
XcpSerialLink::XcpSerialLink(CHx5mConfigData& config, CHx5mModelData& model, Hooks hooks,
                             XcpLinkSettings settings)
    : config_(config),
      model_(model),
      hooks_(std::move(hooks)),
      blocks_(xcpPort_, commands_,
              XcpBlockLink::Hooks{[this] { return Running(); }, [this] { hooks_.portFailed(); },
                                  [this](std::uint32_t ms) { Pause(ms); }}) {
  blocks_.SetAuthorisationCode(settings.authorisationCode);
  blocks_.SetTimings(settings.timings);
  blocks_.SetBaud(kOpenBaud);
}

void XcpSerialLink::Pause(std::uint32_t ms) {
  if (hooks_.pause) {
    hooks_.pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

std::uint16_t XcpSerialLink::CurrentRate() const {
  return config_.GetU16(CHx5mConfigData::kBaudRateField);
}

void XcpSerialLink::SetCurrentRate(std::uint16_t rate) {
  config_.SetU16(CHx5mConfigData::kBaudRateField, rate);
}

// Gives kLinkUp, kLinkFailed or kLinkStopped. A failed search closes the port here; the later
// returns leave it open, so closing it is then up to the caller.
int XcpSerialLink::OpenXcpLink() {
  // Every link starts from the same table: a swapped UPS must not inherit
  // the commands the previous one listed.
  commands_.Reset();
  identity_.reset();
  idData_ = UpsIdData{};
  blocks_.SetBaud(kOpenBaud);

  const std::string portName =
      config_.GetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize);
  if (!port_.Open(portName, kOpenBaud)) {
    // Retried every few seconds: the reason is logged once a streak.
    port_.SetOpenErrorsLogged(false);
    hooks_.portFailed();
    return kLinkFailed;
  }
  port_.SetOpenErrorsLogged(true);
  port_.SetBreak(false);
  port_.FlushOutput();
  port_.FlushInput();
  port_.SetRts(true);

  if (!SearchBaudRate()) {
    CloseXcpLink();
    // Running() tells a UPS that was not found from a stop in the middle of the search.
    return Running() ? kLinkFailed : kLinkStopped;
  }
  if (!Running()) return kLinkStopped;
  // The result is not checked: a UPS that gives no command list does not end the link.
  UpdateUsableCommands();
  if (!Running()) return kLinkStopped;
  NegotiateBaudRate();
  if (!Running()) return kLinkStopped;
  // Both the search and the negotiation may have stored a new rate, so the change is announced
  // after them.
  hooks_.configChanged();
  if (IdentifyUps()) return kLinkUp;
  return Running() ? kLinkFailed : kLinkStopped;
}

// baudList_ and the stored rate are kept, so the next search begins with them.
void XcpSerialLink::CloseXcpLink() {
  port_.Close();
  idData_ = UpsIdData{};
  identity_.reset();
}

bool XcpSerialLink::SearchBaudRate() {
  for (std::uint16_t rate : SearchOrder(CurrentRate(), baudList_)) {
    // The port and blocks_ are told separately, and the two must change together.
    xcpPort_.SetBaud(rate);
    blocks_.SetBaud(rate);
    port_.SetBreak(false);
    port_.FlushOutput();
    port_.FlushInput();
    const std::uint8_t escape[] = {kEscape};
    port_.Write(escape, sizeof escape);
    Pause(kAfterEscapeMs);

    // kIdentify below is tried only when this exchange returns false, not when an answer of
    // another type came.
    const bool answered = blocks_.ExchangeBlock(kIdentifyWithAuthorisation, {}, true, kIdBlockType);
    if (!Running()) return false;
    if (answered) {
      // An answer of another type still stores the rate, but the search goes on.
      SetCurrentRate(rate);
      if (blocks_.Reply().type == kIdBlockType) {
        TakeIdBlock(blocks_.Reply().Data());
        WriteModelRecord();
        return true;
      }
    } else if (blocks_.ExchangeBlock(kIdentify, {}, true, kIdBlockType)) {
      SetCurrentRate(rate);
      if (blocks_.Reply().type == kIdBlockType) {
        // This path leaves the model record as it is.
        TakeIdBlock(blocks_.Reply().Data());
        return true;
      }
    }
    Pause(kBetweenRatesMs);
    // A requested drop also ends the search, but only between rates.
    if (!Running() || hooks_.dropRequested()) return false;
  }
  return false;
}

void XcpSerialLink::TakeIdBlock(std::span<const std::uint8_t> data) {
  // Stored before the hook runs, since the hook is passed idData_ itself. A block cut off before
  // its alarm map still counts as an identification, only without the hook.
  idData_ = DecodeIdBlock(data);
  if (idData_.hasAlarmMap) hooks_.alarmMapRead(idData_);
}

void XcpSerialLink::WriteModelRecord() {
  if (!idData_.modelText.empty()) {
    FillModelRecord(model_, idData_.modelText);
  } else {
    // Without a model text only the product text is set here.
    model_.SetProductText("Halvo-NEX");
  }
  if (!model_.WriteFile()) DiagLog(Severity::kWarning, "The UPS model record could not be written");
}

bool XcpSerialLink::UpdateUsableCommands() {
  if (!blocks_.RequestBlock(kListCommands, {}, true, kCommandListType)) return false;
  commands_.MarkUsable(blocks_.Reply().Data());
  return true;
}

void XcpSerialLink::NegotiateBaudRate() {
  // baudList_ may be replaced by the offered rates, which the next search then tries after the
  // stored one.
  const std::uint16_t rate =
      xcp::NegotiateBaudRate(blocks_, xcpPort_, CurrentRate(), baudList_, [this](std::uint32_t ms) { Pause(ms); });
  SetCurrentRate(rate);
}

bool XcpSerialLink::IdentifyUps() {
  // A failure empties identity_, so no earlier identity outlives it.
  identity_ = xcp::IdentifyUps(blocks_, [this] { return Running(); });
  return identity_.has_value();
}

}  // namespace hx5::xcp
