// The alert customisation requests of CHx5mEventAction: reads come from
// the defaults copy when one exists, else from the live manager; changes go
// to the working copy until the commit.
#include "agent/alerts/alert_request.h"
#include "agent/alerts/event_action.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "platform/cp932.h"

namespace {

namespace alerts = hx5::alerts;

// Longest destination name, in bytes, that GetBroadcastUser puts in a reply; a longer one is cut,
// not refused.
constexpr std::size_t kMaxDestinationName = 63;

// The request's event code when it is one, else -1.
int CodeOf(const alerts::AlertRequest& request) {
  // The callers test only for a negative result, so a refused code has to come back as -1 and
  // never as the raw value from the request.
  const int code = request.EventCode();
  return alerts::IsEventCode(code) ? code : -1;
}

}  // namespace

// The block is written only after the code and the flag have passed, so a refusal leaves it as it
// came. A switched-off command is refused with the same result as a code that is no event.
int CHx5mEventAction::GetCommandSetting(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const auto command = Reading().GetCommand(code);
  if (command.flag == 0) return kRefused;
  request.SetText(alerts::kTextOffset, 0, command.text);
  return kDone;
}

// The text doubles as the switch: an empty text stores flag 0, anything else flag 1. Only the
// working copy changes, so the live manager keeps its command until CommitSettings.
int CHx5mEventAction::SetCommandSetting(std::span<std::uint8_t> block) {
  const alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const std::string text = request.Text(alerts::kTextOffset);
  Working().SetCommand(code, text.empty() ? 0 : 1, text);
  return kDone;
}

int CHx5mEventAction::GetEmailSetting(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const auto email = Reading().GetEmail(code);
  // A mail action that is off answers kRefused and not an empty text; GetEventSettings is the
  // request that reports the flag itself.
  if (email.flag == 0) return kRefused;
  request.SetText(alerts::kTextOffset, 0, email.text);
  return kDone;
}

int CHx5mEventAction::SetEmailSetting(std::span<std::uint8_t> block) {
  const alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const std::string text = request.Text(alerts::kTextOffset);
  // As with the command, the flag follows from the text, so sending an empty text switches the
  // mail action off.
  Working().SetEmail(code, text.empty() ? 0 : 1, text);
  return kDone;
}

int CHx5mEventAction::GetModemSetting(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const auto modem = Reading().GetModem(code);
  if (modem.flag == 0) return kRefused;
  // The port travels as text: port 3 goes out as "COM3". A negative port goes out as "COM0", so
  // the field holds no minus sign.
  request.SetText(alerts::kModemPortOffset, alerts::kModemPortSize,
                  "COM" + std::to_string(modem.port < 0 ? 0 : modem.port));
  request.SetText(alerts::kModemTextOffset, 0, modem.text);
  return kDone;
}

int CHx5mEventAction::SetModemSetting(std::span<std::uint8_t> block) {
  const alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const std::string text = request.Text(alerts::kModemTextOffset);
  // Every digit after "COM", as the modem file is read: COM10 is port 10.
  const int port = alerts::ParsePortText(request.Text(alerts::kModemPortOffset, alerts::kModemPortSize));
  // The flag depends on the message text alone; the port has no say in whether the action is on.
  Working().SetModem(code, text.empty() ? 0 : 1, port, text);
  return kDone;
}

int CHx5mEventAction::GetBroadcastSetting(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  const auto broadcast = Reading().GetBroadcast(code);
  if (broadcast.flag == 0) return kRefused;
  request.SetU16(alerts::kModeOffset, static_cast<std::uint16_t>(broadcast.mode));
  request.SetText(alerts::kTargetOffset, alerts::kTargetSize, broadcast.target);
  return kDone;
}

int CHx5mEventAction::SetBroadcastSetting(std::span<std::uint8_t> block) {
  const alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  // The flag is fixed at 1, so an empty target does not switch the network message off. The off
  // switch comes through the broadcast flag of SetEventSettings.
  Working().SetBroadcast(code, 1, request.U16(alerts::kModeOffset),
                         request.Text(alerts::kTargetOffset, alerts::kTargetSize));
  return kDone;
}

// After LoadDefaultSettings both flags are true. The first count request clears one and the first
// name request the other, and both still read the defaults. The next count request finds both
// false, drops the defaults copy and reads the live manager again.
int CHx5mEventAction::GetBroadcastUserCount(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  // The console's next count request after the names ends the defaults view.
  if (!defaultsCountFlag_ && !defaultsNamesFlag_) defaults_.reset();
  // Cleared only after the test above; clearing it earlier could end the defaults view on the very
  // count request that opens it.
  defaultsCountFlag_ = false;
  request.SetU16(alerts::kEventCodeOffset, static_cast<std::uint16_t>(Reading().GetBroadcastDestinationCount()));
  return kDone;
}

int CHx5mEventAction::GetBroadcastUser(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  defaultsNamesFlag_ = false;
  // The field that carries the event code in other requests holds the index of the wanted name
  // here.
  const std::string name = Reading().GetBroadcastDestination(request.U16(alerts::kEventCodeOffset));
  request.SetText(alerts::kTextOffset, alerts::kNameSize, hx5::cp932::Cut(name, kMaxDestinationName));
  return kDone;
}

int CHx5mEventAction::GetCustomizedEventCount(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  request.SetU16(alerts::kEventCodeOffset, static_cast<std::uint16_t>(Reading().GetEventCount()));
  return kDone;
}

int CHx5mEventAction::GetEventSettings(std::span<std::uint8_t> block) {
  alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  // Every field is read from this one manager, so a reply does not mix default and live values.
  // Unlike the single getters, an action that is off is not refused; its flag goes back as it is.
  const CHx5mAlertManager& manager = Reading();
  request.SetText(alerts::kTextOffset, alerts::kMessageTextSize, manager.GetMessageText(code));
  request.SetU8(alerts::kCommandFlagOffset, static_cast<std::uint8_t>(manager.GetCommand(code).flag));
  request.SetU8(alerts::kEmailFlagOffset, static_cast<std::uint8_t>(manager.GetEmail(code).flag));
  request.SetU8(alerts::kModemFlagOffset, static_cast<std::uint8_t>(manager.GetModem(code).flag));
  request.SetU16(alerts::kBroadcastFlagOffset, static_cast<std::uint16_t>(manager.GetBroadcast(code).flag));
  request.SetU16(alerts::kDelayOffset, static_cast<std::uint16_t>(manager.GetDelay(code)));
  request.SetU8(alerts::kDisplayOffset, static_cast<std::uint8_t>(manager.GetDisplay(code)));
  return kDone;
}

int CHx5mEventAction::SetEventSettings(std::span<std::uint8_t> block) {
  const alerts::AlertRequest request(block);
  const int code = CodeOf(request);
  if (code < 0) return kRefused;
  // Taken once, so all the changes below land in the same working copy and reach the live manager
  // together at the commit.
  CHx5mAlertManager& working = Working();
  working.SetMessageText(code, request.Text(alerts::kTextOffset, alerts::kMessageTextSize));
  working.SetCommand(code, request.U8(alerts::kCommandFlagOffset), "");
  working.SetEmail(code, request.U8(alerts::kEmailFlagOffset), "");
  working.SetModem(code, request.U8(alerts::kModemFlagOffset), 0, "");
  working.SetBroadcast(code, request.U16(alerts::kBroadcastFlagOffset), 0, "");
  working.SetDelay(code, request.U16(alerts::kDelayOffset));
  working.SetDisplay(code, request.U16(alerts::kDisplayOffset));
  return kDone;
}

int CHx5mEventAction::CommitSettings() {
  if (working_) {
    // The live manager is changed in place and not replaced, so whoever shares this pointer sees
    // the new settings too.
    live_->CopyFrom(*working_);
    // Dropped before the save: if that fails, the new values are already live, and a repeated
    // commit saves them again from there.
    working_.reset();
  }
  return live_->Save(alerts::kKeepPaths) ? kDone : kFileError;
}

int CHx5mEventAction::LoadDefaultSettings() {
  // Remembers whether this call made the copy, since a failed load may only discard a copy made
  // here and not one from an earlier load.
  const bool made = !defaults_;
  if (made) defaults_ = live_->Clone();
  if (!defaults_->Load(alerts::kDefinition)) {
    // A copy of the live values must not stand in for the defaults.
    if (made) defaults_.reset();
    return kFileError;
  }
  // Both flags must be set, or the console's next count request could drop the defaults before it
  // has read them.
  defaultsCountFlag_ = true;
  defaultsNamesFlag_ = true;
  return kDone;
}
