/*
 * Holds the alert definitions per event code and answers the service's questions about them. Load
 * fills a fresh map from the files and puts it in place only when the reading succeeded; Save
 * writes from a copy of the map. Paths, macros and entries share mapLock_, which is not recursive,
 * so a method that calls another locking method does so before taking the lock or after giving it
 * back. Lookups hand out copies, and entry changes go through ChangeEntry. The destination list
 * has its own lock, which a caller may fail to get.
 */
#include "common/alerts/alert_manager.h"

#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>

#include "common/alerts/alarm_tables.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"

namespace {

using hx5::alerts::AlertEntryMap;

// The pointer leads into the map, so it may be used only while the caller holds mapLock_. The
// range check comes before the narrowing cast: without it, code 65541 would wrap to 5 and find
// another event's entry.
const CHx5mAlertEntry* Find(const AlertEntryMap& entries, int code) {
  if (!hx5::alerts::IsEventCode(code)) return nullptr;
  const auto found = entries.find(static_cast<std::uint16_t>(code));
  return found == entries.end() ? nullptr : &found->second;
}

// Gives undefined codes and stored kPending the same answer, kMinor. GetEventLevel and
// GetEventClasses both use it, so the alarm tables and the lookups see one level for a code.
int AnsweredLevel(const CHx5mAlertEntry* entry) {
  if (entry == nullptr || entry->level == hx5::alerts::kPending) return hx5::alerts::kMinor;
  return entry->level;
}

// Every occurrence of name replaced by value; the inserted value is not
// searched again.
void ReplaceAll(std::string& text, std::string_view name, std::string_view value) {
  // SetMacroValue accepts an empty name, and there is no text such a name could stand for.
  if (name.empty()) return;
  // Stepping over the inserted value is what ends the loop when a value contains its own name:
  // "$A$A" with "$A" set to "x$A" becomes "x$Ax$A" and stops there.
  for (std::size_t at = 0; (at = hx5::cp932::Find(text, name, at)) != std::string::npos; at += value.size()) {
    text.replace(at, name.size(), value);
  }
}

// Tries for the list lock for a limited time instead of waiting without end. Construction can
// therefore finish without the lock, and each user must ask Held() before it touches
// destinations_.
class ListLock {
 public:
  explicit ListLock(std::timed_mutex& mutex)
      : lock_(mutex, std::chrono::milliseconds(CHx5mAlertManager::kListLockTryMs)) {
    if (!lock_.owns_lock()) hx5::DiagLog(hx5::Severity::kWarning, "alert manager: destination list is busy");
  }
  bool Held() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::timed_mutex> lock_;
};

}  // namespace

CHx5mAlertManager::CHx5mAlertManager(int alertType) : alertType_(alertType) {}

CHx5mAlertManager::~CHx5mAlertManager() = default;

// A variant without file names, kKeepPaths among them, leaves the present paths as they are.
void CHx5mAlertManager::SetFilePaths(int variant) {
  if (auto paths = hx5::alerts::FilePathsOf(variant)) {
    std::lock_guard hold(mapLock_);
    paths_ = std::move(*paths);
  }
}

hx5::alerts::AlertFilePaths CHx5mAlertManager::GetFilePaths() const {
  std::lock_guard hold(mapLock_);
  return paths_;
}

int CHx5mAlertManager::Load(int variant, std::vector<std::string>* unreadable) {
  // GetFilePaths runs for every variant, as value_or evaluates its argument first. It takes
  // mapLock_ itself, so this line must stay ahead of the lock below.
  hx5::alerts::AlertFilePaths paths = hx5::alerts::FilePathsOf(variant).value_or(GetFilePaths());
  AlertEntryMap entries;
  // Reading goes into the local map without the lock, so lookups carry on with the old entries
  // meanwhile, and a failure leaves paths and entries untouched. On success both change under one
  // lock, and no reader sees new paths with old entries.
  if (!hx5::alerts::ReadAlertFiles(paths, entries, unreadable)) return 0;
  std::lock_guard hold(mapLock_);
  paths_ = std::move(paths);
  entries_ = std::move(entries);
  return 1;
}

// The variant's paths become the manager's own before anything is written and remain so when the
// write fails. A later call with kKeepPaths goes to the same files.
int CHx5mAlertManager::Save(int variant) {
  SetFilePaths(variant);
  hx5::alerts::AlertFilePaths paths;
  AlertEntryMap entries;
  {
    // Paths and entries are copied in one locked stretch, so the files show the state of a single
    // moment; changes made during the writing wait for the next save.
    std::lock_guard hold(mapLock_);
    paths = paths_;
    entries = entries_;
  }
  return hx5::alerts::WriteAlertFiles(paths, entries) ? 1 : 0;
}

// The alert type is const and can be given only at construction; CopyFrom brings the rest.
std::unique_ptr<CHx5mAlertManager> CHx5mAlertManager::Clone() const {
  auto copy = std::make_unique<CHx5mAlertManager>(alertType_);
  copy->CopyFrom(*this);
  return copy;
}

// Merges rather than replaces: with codes 5 and 7 in the source and 7 and 9 here, the result holds
// 5, 7 and 9, with 7 taken from the source.
void CHx5mAlertManager::CopyFrom(const CHx5mAlertManager& source) {
  if (&source == this) return;
  hx5::alerts::AlertFilePaths paths;
  MacroMap macros;
  AlertEntryMap entries;
  {
    // The source is copied out and its lock released before this manager's lock is taken. Holding
    // both would let two managers copying from each other block for good.
    std::lock_guard hold(source.mapLock_);
    paths = source.paths_;
    macros = source.macros_;
    entries = source.entries_;
  }
  {
    std::lock_guard hold(mapLock_);
    paths_ = std::move(paths);
    for (auto& [name, value] : macros) macros_[name] = std::move(value);
    for (auto& [code, entry] : entries) entries_[code] = std::move(entry);
  }
  // One list lock at a time, so two copies in opposite directions cannot
  // wait for each other.
  SetBroadcastDestinations(source.GetBroadcastDestinations());
}

int CHx5mAlertManager::GetEventCount() const {
  std::lock_guard hold(mapLock_);
  return static_cast<int>(entries_.size());
}

bool CHx5mAlertManager::IsDefined(int code) const {
  std::lock_guard hold(mapLock_);
  return Find(entries_, code) != nullptr;
}

std::optional<CHx5mAlertEntry> CHx5mAlertManager::GetEntry(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// Gives all defined codes in ascending order from one locked pass, so the caller gets a consistent
// picture without a lock per code. The level is the answered one, not the stored one.
std::vector<CHx5mAlertManager::EventClass> CHx5mAlertManager::GetEventClasses() const {
  std::lock_guard hold(mapLock_);
  std::vector<EventClass> classes;
  classes.reserve(entries_.size());
  for (const auto& [code, entry] : entries_) {
    classes.push_back(EventClass{code, entry.category, AnsweredLevel(&entry), entry.kind});
  }
  return classes;
}

int CHx5mAlertManager::GetCategory(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->category : static_cast<int>(hx5::alerts::kOperationAlarm);
}

bool CHx5mAlertManager::IsUpsAlarmEvent(int code) const { return GetCategory(code) == hx5::alerts::kUpsAlarm; }

int CHx5mAlertManager::GetEventLevel(int code) const {
  std::lock_guard hold(mapLock_);
  return AnsweredLevel(Find(entries_, code));
}

// No lock is taken here, since GetEventLevel takes it. The text follows the answered level, so an
// undefined code gets the text of kMinor.
const char* CHx5mAlertManager::GetEventLevelText(int code) const {
  return hx5::alerts::LevelText(GetEventLevel(code));
}

int CHx5mAlertManager::GetEventKind(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->kind : static_cast<int>(hx5::alerts::kNotice);
}

const char* CHx5mAlertManager::GetEventKindText(int code) const {
  return hx5::alerts::KindText(GetEventKind(code));
}

int CHx5mAlertManager::GetColourCode(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->colour : static_cast<int>(hx5::alerts::kGray);
}

int CHx5mAlertManager::GetDelay(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->delay : 0;
}

int CHx5mAlertManager::GetDisplay(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->display : static_cast<int>(hx5::alerts::kNormal);
}

std::string CHx5mAlertManager::GetMessageText(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? entry->messageText : std::string(kUndefinedMessage);
}

std::string CHx5mAlertManager::GetMacroExpandedMessage(int code) const {
  return GetMacroExpandedMessage(code, {});
}

// Takes the text and the macros in one locked stretch and expands them afterwards on its own
// copies. An undefined code gives kUndefinedMessage with no expansion.
std::string CHx5mAlertManager::GetMacroExpandedMessage(int code, const MacroMap& overrides) const {
  std::string text;
  MacroMap macros;
  {
    std::lock_guard hold(mapLock_);
    const CHx5mAlertEntry* entry = Find(entries_, code);
    if (entry == nullptr) return kUndefinedMessage;
    text = entry->messageText;
    macros = macros_;
  }
  // Overrides go into the local copy only, so the stored values stay as they are for the next
  // call.
  for (const auto& [name, value] : overrides) macros[name] = value;
  // Each macro works on the result of the ones before it. With "$A" set to "$B" and "$B" set to
  // "7", the text "$A" ends as "7"; with "$B" set to "$A" instead, the text "$B" ends as "$A",
  // because "$A" has had its turn.
  for (const auto& [name, value] : macros) ReplaceAll(text, name, value);
  return text;
}

CHx5mAlertManager::TextAction CHx5mAlertManager::GetCommand(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? TextAction{entry->commandFlag, entry->commandLine} : TextAction{};
}

CHx5mAlertManager::TextAction CHx5mAlertManager::GetEmail(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? TextAction{entry->emailFlag, entry->emailSetting} : TextAction{};
}

CHx5mAlertManager::ModemAction CHx5mAlertManager::GetModem(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? ModemAction{entry->modemFlag, entry->modemPort, entry->modemText} : ModemAction{};
}

CHx5mAlertManager::BroadcastAction CHx5mAlertManager::GetBroadcast(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry ? BroadcastAction{entry->broadcastFlag, entry->broadcastMode, entry->broadcastTarget}
               : BroadcastAction{};
}

bool CHx5mAlertManager::HasAnyAction(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  return entry != nullptr && entry->HasAnyAction();
}

// Gives the severity in the form MakeEventId of the event log writer takes. A kUpsAlarm of level
// kMajor gives 2 as a kOutbreak, but 1 as a kNotice.
int CHx5mAlertManager::GetEventLogSeverity(int code) const {
  std::lock_guard hold(mapLock_);
  const CHx5mAlertEntry* entry = Find(entries_, code);
  if (entry == nullptr) return 2;
  const bool alarm = entry->category == hx5::alerts::kCommAlarm || entry->category == hx5::alerts::kUpsAlarm;
  // Tests the stored level on purpose of the rule in the header: a stored kPending gives 1 here,
  // although GetEventLevel answers kMinor for it.
  const bool serious = entry->level == hx5::alerts::kMinor || entry->level == hx5::alerts::kMajor;
  return alarm && serious && entry->kind == hx5::alerts::kOutbreak ? 2 : 1;
}

// The way all entry setters take: it looks the code up and runs the change under mapLock_. The
// change must not call a locking method of this manager. It never creates an entry, so only
// loading or copying adds codes.
template <typename Change>
void CHx5mAlertManager::ChangeEntry(int code, Change change) {
  if (!hx5::alerts::IsEventCode(code)) return;
  std::lock_guard hold(mapLock_);
  const auto found = entries_.find(static_cast<std::uint16_t>(code));
  if (found != entries_.end()) change(found->second);
}

void CHx5mAlertManager::SetMessageText(int code, std::string_view text) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.messageText = text; });
}

// The value is kept in 16 bits: 65537 is stored as 1 and -1 as 65535. SetDisplay does the same.
void CHx5mAlertManager::SetDelay(int code, int delay) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.delay = static_cast<std::uint16_t>(delay); });
}

void CHx5mAlertManager::SetDisplay(int code, int display) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.display = static_cast<std::uint16_t>(display); });
}

// Flag and text change together under one lock, so GetCommand never returns a new flag with an old
// text. The other action setters keep the same rule.
void CHx5mAlertManager::SetCommand(int code, int flag, std::string_view text) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.commandFlag = flag, e.commandLine = text; });
}

void CHx5mAlertManager::SetEmail(int code, int flag, std::string_view text) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.emailFlag = flag, e.emailSetting = text; });
}

void CHx5mAlertManager::SetModem(int code, int flag, int port, std::string_view text) {
  ChangeEntry(code, [&](CHx5mAlertEntry& e) { e.modemFlag = flag, e.modemPort = port, e.modemText = text; });
}

void CHx5mAlertManager::SetBroadcast(int code, int flag, int mode, std::string_view target) {
  ChangeEntry(code,
              [&](CHx5mAlertEntry& e) { e.broadcastFlag = flag, e.broadcastMode = mode, e.broadcastTarget = target; });
}

// Adds the macro or replaces its value; entries are untouched, as texts are expanded only when
// asked for.
void CHx5mAlertManager::SetMacroValue(std::string_view name, std::string_view value) {
  std::lock_guard hold(mapLock_);
  macros_[std::string(name)] = value;
}

CHx5mAlertManager::MacroMap CHx5mAlertManager::GetMacros() const {
  std::lock_guard hold(mapLock_);
  return macros_;
}

// 0 can mean an empty list or a busy lock. The list may also change between this call and
// GetBroadcastDestination; GetBroadcastDestinations gets it whole under one lock.
int CHx5mAlertManager::GetBroadcastDestinationCount() const {
  ListLock hold(listLock_);
  return hold.Held() ? static_cast<int>(destinations_.size()) : 0;
}

std::string CHx5mAlertManager::GetBroadcastDestination(int index) const {
  ListLock hold(listLock_);
  // The negative test must precede the cast, which would turn -1 into a huge index.
  if (!hold.Held() || index < 0 || static_cast<std::size_t>(index) >= destinations_.size()) return {};
  return destinations_[static_cast<std::size_t>(index)];
}

std::vector<std::string> CHx5mAlertManager::GetBroadcastDestinations() const {
  ListLock hold(listLock_);
  return hold.Held() ? destinations_ : std::vector<std::string>{};
}

// False means the lock was not obtained and the old list still stands.
bool CHx5mAlertManager::SetBroadcastDestinations(std::vector<std::string> list) {
  ListLock hold(listLock_);
  if (!hold.Held()) return false;
  destinations_ = std::move(list);
  return true;
}

// mapLock_ is not held across the calls into the alarm tables, which leaves them free to use this
// manager's locking lookups.
int CHx5mAlertManager::LoadAlarmMap() { return GetAlarmTables().LoadAlarmMap(*this) ? 1 : 0; }

int CHx5mAlertManager::FilterUpsEvent(int code, int value, std::uint32_t time, std::uint32_t extra, int ups) {
  return GetAlarmTables().FilterUpsEvent(*this, code, value, time, extra, ups) ? 1 : 0;
}

void CHx5mAlertManager::SetApplicableEventsFromAlarms(std::span<const std::uint8_t> alarms) {
  GetAlarmTables().SetApplicableEventsFromAlarms(*this, alarms);
}

// Passes no definitions along. The tables are process-wide, so the bits set here count for every
// manager, clones included.
void CHx5mAlertManager::SetApplicableEventBits(const std::uint8_t* bits128) {
  GetAlarmTables().SetApplicableEventBits(bits128);
}

int CHx5mAlertManager::GetHighestActiveAlarmLevel() const {
  return GetAlarmTables().GetHighestActiveAlarmLevel(*this);
}
