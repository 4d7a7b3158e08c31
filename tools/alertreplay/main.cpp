// alertreplay: replays an event script through the alert classes as the
// control thread calls them, against the alert files of the program folder
// (HX5_HOME): the event-state filter, the event log, the pop-up list and
// the four actions through libhxaact, the alert setting requests, the
// destination list. One command a line on standard input (or from the
// file given), one answer line each on standard output, in the texts'
// Shift-JIS. The actions run on the library's threads: the program ends
// at the end of its input, so a caller that wants them to finish keeps
// the input open until it has seen their outcome.
//
//   init [variant]                         live manager and event action, files loaded (default 0)
//   load <variant> | save <variant>        the live manager's files
//   alarm-map                              HX5ALT.MAP
//   machine <name>                         the machine name events show
//   filter-bits <n>                        event-log filter bits (configuration word 996)
//   event <ups> <code> <value> [segment [extra [time]]]
//   popups                                 the pop-up list
//   test-command|test-email <code> <text>  test sends
//   test-modem <code> <port> <text>
//   test-bcast <code> <mode> [target]
//   get-command|get-email|get-modem|get-bcast|get-event <code>
//   set-command|set-email <code> [text]
//   set-modem <code> <port> [text]
//   set-bcast <code> <mode> [target]
//   set-event <code> <command> <e-mail> <modem> <broadcast> <delay> <display> [text]
//   commit | defaults | event-count | user-count | user <index>
//   refresh-list [domain names of a stand-in network ...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/alerts/alert_request.h"
#include "agent/alerts/broadcast_list.h"
#include "agent/alerts/event_action.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "platform/netneighbourhood.h"

namespace {

namespace alerts = hx5::alerts;
using Block = std::vector<std::uint8_t>;

// The first n blank-separated words of a line and the rest after them.
struct Words {
  std::vector<std::string> words;
  std::string rest;
};

// Skips runs of blanks between words but drops just one blank after the last counted word, so a
// text keeps its own leading and inner blanks. With count 2, "set-command 12  dir /w" gives the
// words "set-command" and "12" and the rest " dir /w". A line with fewer words returns those it
// has and an empty rest, which callers detect by the number of words.
Words SplitWords(const std::string& line, std::size_t count) {
  Words split;
  std::size_t at = 0;
  while (split.words.size() < count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return split;
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    split.words.push_back(line.substr(at, end - at));
    at = end;
  }
  // When the last counted word ends the line, at equals line.size() and substr(at + 1) would throw
  // out_of_range; the test leaves rest empty instead.
  if (at < line.size()) split.rest = line.substr(at + 1);
  return split;
}

// Word 0 is the command itself, so arguments start at index 1. Base 0 lets a script write 0x1F as
// well as 31, and makes a leading zero octal: 010 is 8. The fallback stands in for a missing word
// only; a word that is no number gives 0.
long Number(const Words& w, std::size_t i, long fallback = 0) {
  return i < w.words.size() ? std::strtol(w.words[i].c_str(), nullptr, 0) : fallback;
}

// A text that fills its field has no NUL, so strnlen stops at size rather than running into the
// next field. The caller must keep offset + size inside the block.
std::string Field(const Block& block, std::size_t offset, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(text, strnlen(text, size));
}

// Copied byte by byte because a field's offset need not suit the alignment of a 16-bit value; the
// bytes are taken in the machine's own order.
std::uint16_t U16(const Block& block, std::size_t offset) {
  std::uint16_t value;
  std::memcpy(&value, block.data() + offset, 2);
  return value;
}

std::uint32_t U32(const CIpcData& record, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, record.Data() + offset, 4);
  return value;
}

// Builds the request for the get commands: all zero but for the code, which is cut to 16 bits. The
// action writes its answer into the same block, so bytes it leaves alone read back as zero or as
// empty text.
Block CodeBlock(std::size_t size, long code) {
  Block block(size);
  const auto value = static_cast<std::uint16_t>(code);
  std::memcpy(block.data() + alerts::kEventCodeOffset, &value, 2);
  return block;
}

// Keeps the state that carries over from one script line to the next. Commands depend on what
// earlier lines did: a machine name is taken up at the next init, filter bits hold for later
// events, and init replaces manager and action together.
class Replay {
 public:
  // False for an unknown command.
  bool Run(const std::string& line);

 private:
  void Init(int variant);
  void Event(const Words& w);
  void Popups();
  void Print(const std::string& text) { std::cout << text << std::endl; }
  void Result(int result, const std::string& detail = "") {
    Print("result " + std::to_string(result) + (detail.empty() ? "" : " " + detail));
  }

  // One manager serves three users: the commands here, the event action built on it, and the code
  // that asks for the live manager. A load or a changed setting must reach them all, so Init
  // replaces it for the three at once.
  std::shared_ptr<CHx5mAlertManager> manager_;
  std::unique_ptr<CHx5mEventAction> action_;
  std::string machine_;
  // Tells a name set to nothing from a name not set at all: after "machine" without a name events
  // show an empty one, while without the command the services keep their default.
  bool machineSet_ = false;
  std::uint16_t filterBits_ = 7;
};

// Can run more than once in a script. Each time a new manager becomes the live one and a new event
// action is built on it, so settings changed but not saved in the old manager are left behind.
void Replay::Init(int variant) {
  manager_ = std::make_shared<CHx5mAlertManager>(1);
  SetLiveAlertManager(manager_);
  CHx5mEventActionServices services;
  // The function reads machine_ when it is called, so a later "machine" line changes the name
  // without another init, provided one was set before this init. Codes 222 and 223 get an empty
  // name. It holds this, so the Replay must outlive the action, which it does as the owner of
  // action_.
  if (machineSet_) services.machineName = [this](int code) { return code == 222 || code == 223 ? "" : machine_; };
  action_ = std::make_unique<CHx5mEventAction>(manager_, services);
  Print("init " + std::to_string(action_->Initialise(variant)));
}

// Takes an event through filter, message, log and actions in that order, and stops early where the
// filter refuses it. Value and segment are cut to 16 bits. An event without a time gets a fixed
// one, so the same script gives the same times on each run.
void Replay::Event(const Words& w) {
  const int ups = static_cast<int>(Number(w, 1));
  const int code = static_cast<int>(Number(w, 2));
  const auto value = static_cast<std::uint16_t>(Number(w, 3));
  const auto segment = static_cast<std::uint16_t>(Number(w, 4, 0));
  const auto extra = static_cast<std::uint32_t>(Number(w, 5, 0));
  const auto time = static_cast<std::uint32_t>(Number(w, 6, 1700000000));
  const std::string name = "event " + std::to_string(code);
  // The filter keeps state between events, so the order of event lines in a script can change
  // which of them pass. Note the argument order: the UPS number comes last here but first on the
  // script line.
  if (!manager_->FilterUpsEvent(code, value, time, extra, ups)) {
    Print(name + " refused");
    return;
  }
  // An event with a non-zero extra value ends after the filter: no event values are set, no
  // message is built and no action runs for it.
  if (extra != 0) {
    Print(name + " passed, logged only");
    return;
  }
  action_->SetEventValues(value, segment);
  action_->BuildEventMessage(code, time, value, segment, "");
  action_->WriteEventLog(code, filterBits_, value, segment);
  // The log call above is made whether or not the code has an action set; only the actions
  // themselves depend on it.
  if (manager_->HasAnyAction(code)) action_->RunEventActions(code, value, segment);
  Print(name + " passed");
}

void Replay::Popups() {
  const auto& popups = action_->Popups();
  // The count goes out first, so a caller knows how many "popup" lines to read after it.
  Print("popups " + std::to_string(popups.size()));
  for (const auto& record : popups) {
    std::uint16_t colour, display;
    std::memcpy(&colour, record->Data() + 12, 2);
    std::memcpy(&display, record->Data() + 14, 2);
    const char* text = reinterpret_cast<const char*>(record->Data() + CHx5mEventMessage::kTextOffset);
    // The number at offset 8 is printed before the one at offset 4. The text comes last because it
    // may hold blanks, and is read up to its NUL or 256 bytes.
    Print("popup " + std::to_string(U32(*record, 8)) + " " + std::to_string(U32(*record, 4)) + " " +
          std::to_string(colour) + " " + std::to_string(display) + " " + std::to_string(record->DataLength()) + " " +
          std::string(text, strnlen(text, 256)));
  }
}

// Splits off the command word first; each branch then splits the line again with the number of
// words it needs, the command included. What follows those words stays whole as the text.
bool Replay::Run(const std::string& line) {
  const Words head = SplitWords(line, 1);
  // The test for no words must come first, since a blank line has no words[0] to look at. Such
  // lines and comments count as done and give no answer line.
  if (head.words.empty() || head.words[0][0] == '#') return true;
  const std::string& command = head.words[0];

  // Handled before the automatic Init below, so that a script may open with "machine" and still
  // have the name in the first event action.
  if (command == "machine") {
    machine_ = head.rest;
    machineSet_ = true;
    Print("machine " + machine_);
    return true;
  }
  if (command == "init") {
    Init(static_cast<int>(Number(SplitWords(line, 2), 1, 0)));
    return true;
  }
  // A script without "init" gets one at its first command that needs the classes. Its "init"
  // answer line then comes before the command's own answer, which a caller matching answers to
  // commands must allow for.
  if (!action_) Init(alerts::kCustomisation);

  if (command == "load" || command == "save") {
    const int variant = static_cast<int>(Number(SplitWords(line, 2), 1));
    Print(command + " " + std::to_string(command == "load" ? manager_->Load(variant) : manager_->Save(variant)));
  } else if (command == "alarm-map") {
    Print("alarm-map " + std::to_string(manager_->LoadAlarmMap()));
  } else if (command == "filter-bits") {
    filterBits_ = static_cast<std::uint16_t>(Number(SplitWords(line, 2), 1));
    Print("filter-bits " + std::to_string(filterBits_));
  } else if (command == "event") {
    // Seven words: the command, ups, code, value, segment, extra and time. The last three may be
    // missing.
    Event(SplitWords(line, 7));
  } else if (command == "popups") {
    Popups();
  } else if (command == "test-command" || command == "test-email") {
    const Words w = SplitWords(line, 2);
    const bool mail = command == "test-email";
    // The text is the rest of the line after the code, blanks included: "test-email 12 Power lost"
    // sends code 12 and the text "Power lost". The two kinds of request differ in size, so the
    // block must be made for the action it goes to.
    Block block = alerts::MakeTextRequest(mail ? alerts::kEmailRequestSize : alerts::kCommandRequestSize,
                                          static_cast<int>(Number(w, 1)), w.rest);
    Result(mail ? action_->TestEmailAction(block, true) : action_->TestCommandAction(block, true));
  } else if (command == "test-modem") {
    const Words w = SplitWords(line, 3);
    // Port and text may both be missing; the word count is tested because words[2] does not exist
    // then, and the request gets an empty port.
    Block block = alerts::MakeModemRequest(static_cast<int>(Number(w, 1)), w.words.size() > 2 ? w.words[2] : "",
                                           w.rest);
    Result(action_->TestModemAction(block, true));
  } else if (command == "test-bcast") {
    const Words w = SplitWords(line, 3);
    Block block = alerts::MakeBroadcastRequest(static_cast<int>(Number(w, 1)),
                                               static_cast<std::uint16_t>(Number(w, 2)), w.rest);
    Result(action_->TestBroadcastAction(block, true));
  } else if (command == "get-command" || command == "get-email") {
    const bool mail = command == "get-email";
    Block block = CodeBlock(mail ? alerts::kEmailRequestSize : alerts::kCommandRequestSize, Number(SplitWords(line, 2), 1));
    const int result = mail ? action_->GetEmailSetting(block) : action_->GetCommandSetting(block);
    // The text field runs to the end of the block, whose size differs for command and e-mail. A
    // failed get prints its result number alone.
    Result(result, result == 0 ? Field(block, alerts::kTextOffset, block.size() - alerts::kTextOffset) : "");
  } else if (command == "set-command" || command == "set-email") {
    const Words w = SplitWords(line, 2);
    const bool mail = command == "set-email";
    Block block = alerts::MakeTextRequest(mail ? alerts::kEmailRequestSize : alerts::kCommandRequestSize,
                                          static_cast<int>(Number(w, 1)), w.rest);
    Result(mail ? action_->SetEmailSetting(block) : action_->SetCommandSetting(block));
  } else if (command == "get-modem") {
    Block block = CodeBlock(alerts::kModemRequestSize, Number(SplitWords(line, 2), 1));
    const int result = action_->GetModemSetting(block);
    Result(result, result == 0 ? Field(block, alerts::kModemPortOffset, alerts::kModemPortSize) + " " +
                                     Field(block, alerts::kModemTextOffset, block.size() - alerts::kModemTextOffset)
                               : "");
  } else if (command == "set-modem") {
    const Words w = SplitWords(line, 3);
    Block block =
        alerts::MakeModemRequest(static_cast<int>(Number(w, 1)), w.words.size() > 2 ? w.words[2] : "", w.rest);
    Result(action_->SetModemSetting(block));
  } else if (command == "get-bcast") {
    Block block = CodeBlock(alerts::kBroadcastRequestSize, Number(SplitWords(line, 2), 1));
    const int result = action_->GetBroadcastSetting(block);
    Result(result, result == 0 ? std::to_string(U16(block, alerts::kModeOffset)) + " " +
                                     Field(block, alerts::kTargetOffset, alerts::kTargetSize)
                               : "");
  } else if (command == "set-bcast") {
    const Words w = SplitWords(line, 3);
    Block block = alerts::MakeBroadcastRequest(static_cast<int>(Number(w, 1)),
                                               static_cast<std::uint16_t>(Number(w, 2)), w.rest);
    Result(action_->SetBroadcastSetting(block));
  } else if (command == "get-event") {
    Block block = CodeBlock(alerts::kEventSettingsSize, Number(SplitWords(line, 2), 1));
    const int result = action_->GetEventSettings(block);
    std::ostringstream detail;
    if (result == 0) {
      // The one-byte fields are cast to int because a stream would print a uint8_t as a character,
      // not as a number.
      detail << int(block[alerts::kCommandFlagOffset]) << " " << int(block[alerts::kEmailFlagOffset]) << " "
             << int(block[alerts::kModemFlagOffset]) << " " << U16(block, alerts::kBroadcastFlagOffset) << " "
             << U16(block, alerts::kDelayOffset) << " " << int(block[alerts::kDisplayOffset]) << " "
             << Field(block, alerts::kTextOffset, alerts::kMessageTextSize);
    }
    Result(result, detail.str());
  } else if (command == "set-event") {
    const Words w = SplitWords(line, 8);
    // The words follow the order of get-event's answer, with the text last. "set-event 12 1 0 0 1
    // 30 2 Power failed" sets code 12, command 1, e-mail 0, modem 0, broadcast 1, delay 30,
    // display 2 and the text "Power failed". Missing numbers become 0, so a short line clears
    // those settings rather than keeping them.
    Block block = CodeBlock(alerts::kEventSettingsSize, Number(w, 1));
    alerts::AlertRequest request(block);
    request.SetText(alerts::kTextOffset, alerts::kMessageTextSize, w.rest);
    request.SetU8(alerts::kCommandFlagOffset, static_cast<std::uint8_t>(Number(w, 2)));
    request.SetU8(alerts::kEmailFlagOffset, static_cast<std::uint8_t>(Number(w, 3)));
    request.SetU8(alerts::kModemFlagOffset, static_cast<std::uint8_t>(Number(w, 4)));
    request.SetU16(alerts::kBroadcastFlagOffset, static_cast<std::uint16_t>(Number(w, 5)));
    request.SetU16(alerts::kDelayOffset, static_cast<std::uint16_t>(Number(w, 6)));
    request.SetU16(alerts::kDisplayOffset, static_cast<std::uint16_t>(Number(w, 7)));
    Result(action_->SetEventSettings(block));
  } else if (command == "commit") {
    Result(action_->CommitSettings());
  } else if (command == "defaults") {
    Result(action_->LoadDefaultSettings());
  } else if (command == "event-count" || command == "user-count") {
    Block block = CodeBlock(alerts::kEventCountRequestSize, 0);
    const int result =
        command == "event-count" ? action_->GetCustomizedEventCount(block) : action_->GetBroadcastUserCount(block);
    // The count comes back in the field that holds the event code in other requests. It is printed
    // whatever the result, and is 0 if the call left the block alone.
    Result(result, std::to_string(U16(block, alerts::kEventCodeOffset)));
  } else if (command == "user") {
    // The user's index travels in the event-code field.
    Block block = CodeBlock(alerts::kUserRequestSize, Number(SplitWords(line, 2), 1));
    const int result = action_->GetBroadcastUser(block);
    Result(result, Field(block, alerts::kTextOffset, alerts::kNameSize));
  } else if (command == "refresh-list") {
    std::vector<std::string> names;
    std::istringstream in(head.rest);
    for (std::string name; in >> name;) names.push_back(name);
    int count;
    // Without names the list is built from the network the library looks at by itself; with names
    // a fixed list takes its place, so a test does not depend on the machines around it.
    if (names.empty()) {
      count = RefreshBroadcastList(*manager_);
    } else {
      hx5::StaticNetNeighbourhood network(names);
      count = RefreshBroadcastList(*manager_, network);
    }
    Print("list " + std::to_string(count));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: alertreplay [script]   (commands on standard input without a script)\n");
    return 2;
  }
  std::ifstream file;
  if (argc == 2) {
    file.open(argv[1], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "alertreplay: cannot read %s\n", argv[1]);
      return 2;
    }
  }
  std::istream& in = argc == 2 ? static_cast<std::istream&>(file) : std::cin;
  Replay replay;
  int status = 0;
  for (std::string line; std::getline(in, line);) {
    // Scripts with CR LF line ends would otherwise carry the CR into the last word or text of a
    // line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An unknown command does not end the run: it is reported on standard error, the lines after
    // it still run, and the exit status becomes 1. Status 2 is kept for wrong arguments and a
    // script that cannot be opened.
    if (!replay.Run(line)) {
      std::fprintf(stderr, "alertreplay: unknown command: %s\n", line.c_str());
      status = 1;
    }
  }
  return status;
}
