/*
 * Turns an event into its outcomes: an event-log entry, a pop-up record, and the command,
 * broadcast, e-mail and modem actions. All of them draw on the live alert manager, which Rebind
 * exchanges. RunEventActions stores the event's minutes and segment, packs each enabled action
 * into a request block and calls the matching Test method with test false, so events and tests
 * share one path. That path reads the block, expands the macros, cuts the text to the library's
 * limits and starts the action through Actions().
 */
#include "agent/alerts/event_action.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "agent/alerts/alert_request.h"
#include "agent/alerts/command_line.h"
#include "agent/state/shared_records.h"
#include "common/alerts/alert_manager.h"
#include "platform/cp932.h"

namespace {

namespace alerts = hx5::alerts;
using hx5::cp932::Cut;

// What the library's actions take at most.
constexpr std::size_t kMaxCommandLine = 255;
constexpr std::size_t kMaxBroadcastText = 255;
constexpr std::size_t kMaxBroadcastTarget = 63;
constexpr std::size_t kMaxPortName = 63;
constexpr std::size_t kMaxModemText = 4068;
constexpr std::size_t kMaxMailBody = 4095;
// Pop-up text and the message text of the event-settings reply.
constexpr std::size_t kPopupTextField = 256;

constexpr std::size_t kColourOffset = 12;
constexpr std::size_t kDisplayOffset = 14;

bool IsCode(int code) { return alerts::IsEventCode(code); }

// The search goes on behind the inserted value, so a value that contains the name is not expanded
// again and the loop ends. A name found at 3 and replaced by 4 bytes continues at 7.
void ReplaceAll(std::string& text, std::string_view name, std::string_view value) {
  for (std::size_t at = 0; (at = hx5::cp932::Find(text, name, at)) != std::string::npos; at += value.size()) {
    text.replace(at, name.size(), value);
  }
}

// Nothing is checked here: offset + 2 must lie within the record.
void SetU16At(CIpcData& record, std::size_t offset, std::uint16_t value) {
  std::memcpy(record.Data() + offset, &value, sizeof value);
}

std::uint32_t U32At(const CIpcData& record, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, record.Data() + offset, sizeof value);
  return value;
}

void SetU32At(CIpcData& record, std::size_t offset, std::uint32_t value) {
  std::memcpy(record.Data() + offset, &value, sizeof value);
}

}  // namespace

CHx5mEventAction::CHx5mEventAction(std::shared_ptr<CHx5mAlertManager> live)
    : CHx5mEventAction(std::move(live), Services{}) {}

// live_ starts out non-null: without a manager one of type 1 is made, and Rebind turns null away,
// so the methods here use it unchecked.
CHx5mEventAction::CHx5mEventAction(std::shared_ptr<CHx5mAlertManager> live, Services services)
    : live_(live ? std::move(live) : std::make_shared<CHx5mAlertManager>(1)), services_(std::move(services)) {}

CHx5mEventAction::~CHx5mEventAction() = default;

int CHx5mEventAction::Initialise(int variant) {
  // Until SetEventValues is called, action texts show 999 for $MINUTES, as for any value from 1000
  // up, and 全体 for $SEGMENT.
  minutes_ = 1000;
  segment_ = 0;
  return live_->Load(variant);
}

int CHx5mEventAction::Rebind(std::shared_ptr<CHx5mAlertManager> manager, int variant) {
  if (!manager) return 0;
  live_ = std::move(manager);
  // Only copies that exist are renewed. They are cloned before Load, so they hold what the caller
  // has already loaded into the manager. A reference taken earlier from Reading or Working must
  // not be used after this.
  if (defaults_) defaults_ = live_->Clone();
  if (working_) working_ = live_->Clone();
  return live_->Load(variant);
}

void CHx5mEventAction::SetEventValues(std::uint16_t minutes, std::uint16_t segment) {
  minutes_ = minutes;
  segment_ = segment;
}

CHx5mAlertManager& CHx5mEventAction::Reading() { return defaults_ ? *defaults_ : *live_; }

// The copy is made on first use and handed out again after that, so successive changes gather in
// one manager.
CHx5mAlertManager& CHx5mEventAction::Working() {
  if (!working_) working_ = live_->Clone();
  return *working_;
}

CHx5mAlertActions& CHx5mEventAction::Actions() {
  return services_.actions != nullptr ? *services_.actions : libraryActions_;
}

std::string CHx5mEventAction::MachineName(int eventCode) const {
  return services_.machineName ? services_.machineName(eventCode) : hx5m::GetMachineNameForEvent(eventCode);
}

std::string CHx5mEventAction::MinutesText(std::uint16_t minutes) { return std::to_string(minutes); }

// Serves the event log and the pop-ups. Action texts follow ExpandActionText instead, where 255 is
// written as a number.
std::string CHx5mEventAction::SegmentText(std::uint16_t segment) {
  if (segment == 0) return "全体";
  if (segment == 255) return "";
  return std::to_string(segment);
}

void CHx5mEventAction::WriteEventLog(int eventCode, std::uint16_t filterBits, std::uint16_t minutes,
                                     std::uint16_t segment) {
  const int level = live_->GetEventLevel(eventCode);
  const int severity = live_->GetEventLogSeverity(eventCode);
  // One filter bit per level: 1 for kState, 4 for kMajor, 2 for the rest. A filter of 5 lets
  // kState and kMajor through and drops the others.
  const std::uint16_t bit = level == alerts::kState ? 1 : level == alerts::kMajor ? 4 : 2;
  if ((filterBits & bit) == 0) return;

  const std::string machine = MachineName(eventCode);
  // The order machine, minutes, segment is also that of the strings given to Report, so it must
  // not change for the log alone.
  const std::string strings[] = {machine, MinutesText(minutes), SegmentText(segment)};
  const std::string text = live_->GetMacroExpandedMessage(
      eventCode, {{"$MACHINE", strings[0]}, {"$MINUTES", strings[1]}, {"$SEGMENT", strings[2]}});
  eventLog_.Report(CHx5mEventLogWriter::MakeEventId(severity, eventCode), strings, severity, 0, nullptr, text);
}

// The returned record belongs to popups_ and is valid only until newer ones push it out. An extra
// text A is put in front as "(A) ".
CHx5mEventMessage* CHx5mEventAction::BuildEventMessage(int eventCode, std::uint32_t time, std::uint16_t minutes,
                                                       std::uint16_t segment, std::string_view extraText) {
  live_->SetMacroValue("$MACHINE", MachineName(eventCode));
  live_->SetMacroValue("$MINUTES", MinutesText(minutes));
  live_->SetMacroValue("$SEGMENT", SegmentText(segment));
  std::string text = live_->GetMacroExpandedMessage(eventCode);
  if (!extraText.empty()) text = "(" + std::string(extraText) + ") " + text;

  auto record = std::make_unique<CHx5mEventMessage>();
  record->SetEventTime(time);
  // Event 10 has colour 0 whatever the manager says.
  SetU16At(*record, kColourOffset,
           eventCode == 10 ? 0 : static_cast<std::uint16_t>(live_->GetColourCode(eventCode)));
  SetU16At(*record, kDisplayOffset, static_cast<std::uint16_t>(live_->GetDisplay(eventCode)));
  hx5::cp932::CopyToField(reinterpret_cast<char*>(record->Data() + CHx5mEventMessage::kTextOffset),
                          kPopupTextField, text);
  // The newest record goes to the back and the oldest are dropped from the front, whether
  // delivered or not.
  popups_.push_back(std::move(record));
  while (popups_.size() > kMaxPopups) popups_.pop_front();
  return popups_.back().get();
}

CHx5mEventMessage* CHx5mEventAction::FindUndelivered() {
  for (auto& record : popups_) {
    // Zero in the first four bytes means undelivered. The scan starts with the oldest record, so
    // pop-ups are handed out in the order they were made.
    if (U32At(*record, 0) == 0) return record.get();
  }
  return nullptr;
}

void CHx5mEventAction::MarkAllUndelivered() {
  for (auto& record : popups_) SetU32At(*record, 0, 0);
}

std::string CHx5mEventAction::ExpandActionText(std::string_view text, const CHx5mAlertManager& manager,
                                               int eventCode, std::uint16_t minutes, std::uint16_t segment,
                                               bool test) const {
  std::string expanded(text);
  // The order counts: macros replaced after $MESSAGE are also expanded inside the message text it
  // brings in, while a $MSGNUM in that text stays as it is.
  ReplaceAll(expanded, "$MSGNUM", std::to_string(eventCode));
  ReplaceAll(expanded, "$MESSAGE", manager.GetMessageText(eventCode));
  ReplaceAll(expanded, "$MACHINE", MachineName(eventCode));
  // At most three digits: 45 gives 45, 1000 gives 999. A test shows 999 and segment 99 whatever
  // values are stored.
  ReplaceAll(expanded, "$MINUTES", minutes >= 1000 || test ? std::string("999") : std::to_string(minutes));
  ReplaceAll(expanded, "$SEGMENT",
             test ? std::string("99") : segment == 0 ? std::string("全体") : std::to_string(segment));
  // AlertRequest::Text has turned control characters into blanks, so these two macros are how a
  // request's text gets a carriage return or line feed.
  ReplaceAll(expanded, "$RET", "\r");
  ReplaceAll(expanded, "$WAIT", "\n");
  return expanded;
}

std::string CHx5mEventAction::ExpandCommandLine(std::string_view commandLine, const CHx5mAlertManager& manager,
                                                int eventCode, std::uint16_t minutes, std::uint16_t segment,
                                                bool test) const {
  return alerts::ExpandCommandLine(commandLine, [&](std::string_view word) {
    return ExpandActionText(word, manager, eventCode, minutes, segment, test);
  });
}

std::string CHx5mEventAction::MessageBody(const CHx5mAlertManager& manager, int eventCode, bool test) const {
  const std::string text =
      ExpandActionText(manager.GetMessageText(eventCode), manager, eventCode, minutes_, segment_, test);
  // The prefix is added after the expansion, so it is sent exactly as written.
  return test ? kTestPrefix + text : text;
}

int CHx5mEventAction::TestCommandAction(std::span<std::uint8_t> block, bool test) {
  const alerts::AlertRequest request(block);
  const int code = request.EventCode();
  if (!IsCode(code)) return kRefused;
  // A test reads from a copy of the live manager, an event from the live one itself.
  const std::unique_ptr<CHx5mAlertManager> copy = test ? live_->Clone() : nullptr;
  const CHx5mAlertManager& manager = copy ? *copy : *live_;
  const std::string line =
      ExpandCommandLine(request.Text(alerts::kTextOffset), manager, code, minutes_, segment_, test);
  Actions().ExecuteCommand(Cut(line, kMaxCommandLine));
  return kDone;
}

int CHx5mEventAction::TestModemAction(std::span<std::uint8_t> block, bool test) {
  const alerts::AlertRequest request(block);
  const int code = request.EventCode();
  if (!IsCode(code)) return kRefused;
  const std::unique_ptr<CHx5mAlertManager> copy = test ? live_->Clone() : nullptr;
  const CHx5mAlertManager& manager = copy ? *copy : *live_;
  const std::string port = request.Text(alerts::kModemPortOffset, alerts::kModemPortSize);
  const std::string text =
      ExpandActionText(request.Text(alerts::kModemTextOffset), manager, code, minutes_, segment_, test);
  // Cut after the expansion, since macro values can make the text longer than the field it came
  // from.
  Actions().ModemCommand(Cut(port, kMaxPortName), Cut(text, kMaxModemText));
  return kDone;
}

int CHx5mEventAction::TestEmailAction(std::span<std::uint8_t> block, bool test) {
  const alerts::AlertRequest request(block);
  const int code = request.EventCode();
  if (!IsCode(code)) return kRefused;
  const std::unique_ptr<CHx5mAlertManager> copy = test ? live_->Clone() : nullptr;
  const CHx5mAlertManager& manager = copy ? *copy : *live_;
  const std::string body = Cut(MessageBody(manager, code, test), kMaxMailBody);
  // A comma is never the second byte of a two-byte character.
  const std::string setting = request.Text(alerts::kTextOffset);
  std::size_t at = 0;
  // Sends the same body once per non-empty part: "a,,b" gives two mails, to a and to b. An empty
  // setting sends none and still returns kDone.
  while (at <= setting.size()) {
    std::size_t end = setting.find(',', at);
    if (end == std::string::npos) end = setting.size();
    if (end > at) Actions().EmailCommand(setting.substr(at, end - at), body);
    at = end + 1;
  }
  return kDone;
}

int CHx5mEventAction::TestBroadcastAction(std::span<std::uint8_t> block, bool test) {
  const alerts::AlertRequest request(block);
  const int code = request.EventCode();
  if (!IsCode(code)) return kRefused;
  const std::unique_ptr<CHx5mAlertManager> copy = test ? live_->Clone() : nullptr;
  const CHx5mAlertManager& manager = copy ? *copy : *live_;
  const int flag = manager.GetBroadcast(code).flag;
  // Only an event is refused when its broadcast is off; a test may run before it is switched on.
  if (!test && flag == 0) return kRefused;

  const std::string body = Cut(MessageBody(manager, code, test), kMaxBroadcastText);
  const std::uint16_t mode = request.U16(alerts::kModeOffset);
  // A test chooses by the mode in its block, an event by the flag of its alert entry. An entry
  // flagged kAllDestinations therefore goes to the whole list, whatever its mode.
  const int selector = test ? mode : flag;
  if (selector == kAllDestinations) {
    for (const std::string& name : manager.GetBroadcastDestinations()) {
      // This entry is not a computer name, so it is sent with an empty target and mode 1.
      if (name == CHx5mAlertManager::kLoggedOnComputers) {
        Actions().BcastCommand("", body, 1);
      } else {
        Actions().BcastCommand(Cut(name, kMaxBroadcastTarget), body, 0);
      }
    }
  } else if (mode == 0) {
    // The two modes run opposite ways: 0 in the block means the logged-on computers, for which the
    // library call takes 1.
    Actions().BcastCommand("", body, 1);
  } else {
    Actions().BcastCommand(Cut(request.Text(alerts::kTargetOffset, alerts::kTargetSize), kMaxBroadcastTarget),
                           body, 0);
  }
  return kDone;
}

void CHx5mEventAction::RunEventActions(int eventCode, std::uint16_t value, std::uint16_t segment) {
  // Must come first: the actions below read the minutes and segment from the members, not from
  // their blocks.
  SetEventValues(value, segment);
  if (const auto command = live_->GetCommand(eventCode); command.flag != 0) {
    // The block holds 544 - 42 = 502 bytes of command text with its NUL. The result is ignored
    // here and below, so a refused action does not hold up the next.
    auto block = alerts::MakeTextRequest(alerts::kCommandRequestSize, eventCode, command.text);
    TestCommandAction(block, false);
  }
  if (const auto broadcast = live_->GetBroadcast(eventCode); broadcast.flag != 0) {
    auto block =
        alerts::MakeBroadcastRequest(eventCode, static_cast<std::uint16_t>(broadcast.mode), broadcast.target);
    TestBroadcastAction(block, false);
  }
  if (const auto email = live_->GetEmail(eventCode); email.flag != 0) {
    auto block = alerts::MakeTextRequest(alerts::kEmailRequestSize, eventCode, email.text);
    TestEmailAction(block, false);
  }
  if (const auto modem = live_->GetModem(eventCode); modem.flag != 0) {
    // Port 3 becomes COM3; a negative port becomes COM0.
    const std::string port = "COM" + std::to_string(modem.port < 0 ? 0 : modem.port);
    auto block = alerts::MakeModemRequest(eventCode, port, modem.text);
    TestModemAction(block, false);
  }
}
