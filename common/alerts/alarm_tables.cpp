/*
 * Turns UPS alarm bits into event codes and holds back events that repeat a state already known.
 * LoadAlarmMap fills the map and registers occurrence/recovery pairs, FilterUpsEvent then moves
 * their entries between armed, active and recovered, and the query functions read what it left.
 * Each of the four UPSs has its own two tables; a fifth pair follows the latest event of any of
 * them. Before a map is loaded the tables are empty, so the filter finds no entry and passes every
 * event. lock_ guards the map and the tables, while the applicable flags and the two summary
 * levels are atomics.
 */
#include "common/alerts/alarm_tables.h"

#include <vector>

#include "common/alerts/alert_entry.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/text_lines.h"
#include "common/field_tokenizer.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/diag_log_once.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

namespace alerts = hx5::alerts;

// A field of nothing but decimal digits, at most max.
std::optional<long> NumberOf(std::string_view field, long max) {
  // Six digits keep the value below 1000000, so it cannot overflow even a 32-bit long before max
  // is checked. Leading zeros are accepted ("0012" gives 12); signs and blanks are not.
  if (field.empty() || field.size() > 6) return std::nullopt;
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Lines are collected here first, so a bad heading can still end the load with the live tables
// untouched.
struct MapLine {
  std::uint16_t alarm, occurrence, recovery;
};

// In an occurrence table the state is the event's level once it has passed. An event of level 0
// therefore blocks its repeats but does not count as active.
bool IsActive(std::uint8_t state) { return state != 0 && state != CHx5mAlarmTables::kArmed; }

}  // namespace

CHx5mAlarmTables::CHx5mAlarmTables() {
  // Nothing is applicable until a map is loaded or the flags are set from outside.
  for (auto& flag : applicable_) flag.store(0);
}

bool CHx5mAlarmTables::LoadAlarmMap(const CHx5mAlertManager& manager) {
  return LoadAlarmMap(manager, hx5::NativePath(GetProgramFolder() + hx5::files::kAlarmMap));
}

bool CHx5mAlarmTables::LoadAlarmMap(const CHx5mAlertManager& manager, const std::string& path) {
  std::string contents;
  const hx5::filestore::Status status = hx5::filestore::ReadAll(path, &contents);
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "alarm map %s cannot be read (%s)", path.c_str(),
                  hx5::filestore::StatusText(status));
    return false;
  }

  CHx5mFieldTokenizer tokenizer(",\t\n");
  std::vector<MapLine> lines;
  // The callback can only leave its own line, so a bad first or second line is remembered here and
  // ends the load after the loop.
  bool headOk = true;
  {
    alerts::BadLineReport report(path);
    alerts::ForEachLine(contents, true, [&](int number, std::string_view line) {
      const int count = tokenizer.Split(line);
      if (number == 1) {
        if (count != 2 || tokenizer.GetAt(0) != "Ver" || tokenizer.GetDouble(1) != 1.0) {
          hx5::DiagLogf(hx5::Severity::kError, "alarm map %s: the first line is not \"Ver,1.0\"", path.c_str());
          headOk = false;
        }
        return;
      }
      if (number == 2) {
        if (count != 3) {
          hx5::DiagLogf(hx5::Severity::kError, "alarm map %s: the heading line has not 3 fields", path.c_str());
          headOk = false;
        }
        return;
      }
      if (count == 0 || line.find_first_not_of(" \t") == std::string_view::npos) return;
      if (count != 3) {
        report.Skip(number, "wrong field count");
        return;
      }
      const auto alarm = NumberOf(tokenizer.GetAt(0), 0xFFFF);
      const auto occurrence = NumberOf(tokenizer.GetAt(1), alerts::kEventCodeCount - 1);
      const auto recovery = NumberOf(tokenizer.GetAt(2), 0xFFFF);
      // Recovery has two valid ranges: 0-1023, or exactly 65535 for an alarm without recovery.
      // "20,40,65535" is taken, "20,40,1024" is skipped.
      const bool recoveryOk = recovery.has_value() && (recovery.value() < alerts::kEventCodeCount ||
                                                       recovery.value() == kNoRecovery);
      if (!alarm || !occurrence || !recoveryOk) {
        report.Skip(number, "alarm, occurrence or recovery code out of range");
        return;
      }
      lines.push_back(MapLine{static_cast<std::uint16_t>(*alarm), static_cast<std::uint16_t>(*occurrence),
                              static_cast<std::uint16_t>(*recovery)});
    });
  }
  if (!headOk) return false;
  // A map without usable lines does not stop the load: the built-in pairs below are still
  // registered and true is returned.
  if (lines.empty()) {
    // It passes as a map, but a damaged one: no alarm of the UPS will be
    // told, while everything else runs.
    hx5::DiagLogOncef(hx5::Severity::kError, path,
                      "alarm map %s %s: no UPS alarm raises an event (power failures, the "
                      "service's own events and the rest of the monitoring run as usual); the "
                      "file is left as it is",
                      path.c_str(), contents.empty() ? "is empty" : "maps no alarm");
  } else {
    hx5::ForgetDiagLogOnce(path);
  }

  const std::vector<CHx5mAlertManager::EventClass> classes = manager.GetEventClasses();
  std::lock_guard hold(lock_);
  alarmMap_.clear();
  for (auto& table : occurrence_) table.clear();
  for (auto& table : recovery_) table.clear();

  // Every defined event starts as applicable; the last loop of this method takes back the UPS
  // alarms that no map line mentions. The code is used as an index, so it must be below 1024.
  for (auto& flag : applicable_) flag.store(0);
  for (const auto& c : classes) applicable_[c.code].store(1);

  // Built-in pairs come first, so that a map line for the same occurrence replaces them. Below 12
  // the pairs are irregular and listed one by one; from 12 to 179 an even code recovers with the
  // next odd one, such as 12 with 13. Codes from 180 are registered only through the map.
  for (const auto& c : classes) {
    if (c.code < 12) {
      if (c.kind == alerts::kRestoration) continue;
      switch (c.code) {
        case 0:
        // Both events share recovery 2. Its entry can name one partner only, so the filter
        // rewrites that partner whenever one of the two occurs.
        case 1: RegisterPair(c.code, 2); break;
        case 3: RegisterPair(3, kNoRecovery); break;
        case 4: RegisterPair(4, 5); break;
        case 6: RegisterPair(6, 7); break;
        case 10: RegisterPair(10, 11); break;
        default: break;
      }
    } else if (c.code < 180 && c.code % 2 == 0) {
      RegisterPair(c.code, static_cast<std::uint16_t>(c.code + 1));
    }
  }

  std::set<std::uint16_t> mapped;
  for (const MapLine& line : lines) {
    // If an alarm number appears twice, the later line wins in the map, but the events of both
    // lines stay registered and count as mapped.
    alarmMap_[line.alarm] = AlarmPair{line.occurrence, line.recovery};
    if (line.occurrence != 0) mapped.insert(line.occurrence);
    if (line.recovery != 0) mapped.insert(line.recovery);
    RegisterPair(line.occurrence, line.recovery);
  }
  for (const auto& c : classes) {
    // No alarm bit can raise such an event, so it is not offered as applicable.
    if (c.category == alerts::kUpsAlarm && !mapped.contains(c.code)) applicable_[c.code].store(0);
  }
  return true;
}

void CHx5mAlarmTables::RegisterPair(std::uint16_t occurrence, std::uint16_t recovery) {
  // The caller must hold lock_. The pair goes into all five tables and overwrites what was there,
  // so registering again also arms it again. RegisterPair(12, 13) stores partner 13 under
  // occurrence 12 and partner 12 under recovery 13.
  for (auto& table : occurrence_) table[occurrence] = StateValue{recovery, kArmed, 0, 0};
  if (recovery == kNoRecovery) return;
  for (auto& table : recovery_) table[recovery] = StateValue{occurrence, kArmed, 0, 0};
}

int CHx5mAlarmTables::GetAlarmOccurEvent(int alarm) const {
  std::lock_guard hold(lock_);
  const auto found = alarmMap_.find(static_cast<std::uint16_t>(alarm));
  // The range check is needed although the lookup is already done: the cast wraps, so alarm 65541
  // would find the entry of alarm 5.
  return alarm < 0 || alarm > 0xFFFF || found == alarmMap_.end() ? -1 : found->second.occurrence;
}

int CHx5mAlarmTables::GetAlarmRecoverEvent(int alarm) const {
  std::lock_guard hold(lock_);
  const auto found = alarmMap_.find(static_cast<std::uint16_t>(alarm));
  // An alarm that is mapped without a recovery gives 65535 here, not -1; callers have to tell the
  // two apart.
  return alarm < 0 || alarm > 0xFFFF || found == alarmMap_.end() ? -1 : found->second.recovery;
}

bool CHx5mAlarmTables::FilterUpsEvent(const CHx5mAlertManager& manager, int code, int value, std::uint32_t time,
                                      std::uint32_t extra, int ups) {
  // Such an event passes without touching any table or summary level.
  if (extra != 0) return true;
  const int category = manager.GetCategory(code);
  const auto level = static_cast<std::uint8_t>(manager.GetEventLevel(code));

  // Apart from 9, 10 and 11, events outside the UPS-alarm category are never held back. They only
  // move the communication level: 0, 1, 3 and 4 set it to their own level, 2 and 5 clear it.
  if (code != 9 && code != 10 && code != 11 && category != alerts::kUpsAlarm) {
    if (code == 0 || code == 1 || code == 3 || code == 4) commLevel_.store(level);
    if (code == 2 || code == 5) commLevel_.store(0);
    return true;
  }

  bool pass = true;
  // With a UPS number or code outside these ranges nothing is recorded and the event passes. The
  // same holds for a code registered in neither table.
  if (ups >= 0 && ups < kUpsCount && code >= 0 && code <= 0xFFFF) {
    const auto c = static_cast<std::uint16_t>(code);
    std::lock_guard hold(lock_);
    StateTable& occurrence = occurrence_[static_cast<std::size_t>(ups)];
    StateTable& recovery = recovery_[static_cast<std::size_t>(ups)];
    if (auto found = occurrence.find(c); found != occurrence.end()) {
      StateValue& entry = found->second;
      // Only this UPS's own entry decides; the global one merely follows. Take code 12 at level 3
      // with value 0: the first 12 passes and its state goes from 255 to 3, a second 12 is
      // refused, 13 passes and arms 12 again, and a second 13 is refused. A nonzero value or code
      // 14 passes even as a repeat.
      pass = entry.state == kArmed || value != 0 || c == 14;
      if (pass) {
        entry.state = level;
        entry.time = time;
        auto [global, added] = occurrence_[kGlobal].try_emplace(c, entry);
        global->second.state = level;
        global->second.time = time;
        if (entry.partner != kNoRecovery) {
          // The occurrence arms its recovery, or the recovery could pass only once. It also enters
          // itself as partner, so that a recovery shared by several occurrences later arms the one
          // that came last.
          for (StateTable* table : {&recovery, &recovery_[kGlobal]}) {
            if (auto partner = table->find(entry.partner); partner != table->end()) {
              partner->second.partner = c;
              partner->second.state = kArmed;
            }
          }
        }
      }
    } else if (auto found = recovery.find(c); found != recovery.end()) {
      StateValue& entry = found->second;
      // Recoveries are registered as armed, so the first one after loading passes even if no
      // occurrence was seen before it.
      pass = entry.state == kArmed;
      if (pass) {
        entry.state = 0;
        entry.time = time;
        auto [global, added] = recovery_[kGlobal].try_emplace(c, entry);
        global->second.state = 0;
        global->second.time = time;
        // Arming the occurrence lets the next one pass. It also ends its active state, since 255
        // does not count as active.
        for (StateTable* table : {&occurrence, &occurrence_[kGlobal]}) {
          if (auto partner = table->find(entry.partner); partner != table->end()) {
            partner->second.state = kArmed;
          }
        }
      }
    }
  }

  // This runs for refused repeats too, so the power level follows the latest report whether or not
  // an alert is raised. Codes 4 and 5 get this far only when defined as UPS alarms; otherwise the
  // early return above has handled them.
  if (code == 4 || code == 9 || code == 10) powerLevel_.store(level);
  if (code == 5 || code == 11) powerLevel_.store(0);
  return pass;
}

int CHx5mAlarmTables::GetHighestActiveAlarmLevel(const CHx5mAlertManager& manager) const {
  std::set<std::uint16_t> upsAlarms;
  for (const auto& c : manager.GetEventClasses()) {
    if (c.category == alerts::kUpsAlarm) upsAlarms.insert(c.code);
  }
  std::lock_guard hold(lock_);
  // Active states are neither 0 nor 255, so -1 can only mean that none was found.
  int highest = -1;
  for (const auto& [code, entry] : occurrence_[kGlobal]) {
    if (IsActive(entry.state) && upsAlarms.contains(code) && entry.state > highest) highest = entry.state;
  }
  return highest < 0 ? kArmed : highest;
}

bool CHx5mAlarmTables::IsEvent14Active() const {
  std::lock_guard hold(lock_);
  const auto found = occurrence_[kGlobal].find(14);
  return found != occurrence_[kGlobal].end() && IsActive(found->second.state);
}

bool CHx5mAlarmTables::IsUpsEvent16Active(int ups) const {
  // The number is used as an index below, so it is checked first; an unknown UPS counts as not
  // active.
  if (ups < 0 || ups >= kUpsCount) return false;
  std::lock_guard hold(lock_);
  const StateTable& table = occurrence_[static_cast<std::size_t>(ups)];
  const auto found = table.find(16);
  return found != table.end() && IsActive(found->second.state);
}

void CHx5mAlarmTables::SetApplicableEventsFromAlarms(const CHx5mAlertManager& manager,
                                                     std::span<const std::uint8_t> alarms) {
  const std::vector<CHx5mAlertManager::EventClass> classes = manager.GetEventClasses();
  std::lock_guard hold(lock_);
  for (const auto& c : classes) {
    // Only UPS alarms, and 12 and 13 whatever their category, are decided by the alarm bits. Other
    // events keep their flags.
    if (c.category == alerts::kUpsAlarm) applicable_[c.code].store(0);
  }
  applicable_[12].store(0);
  applicable_[13].store(0);
  // Alarm 10 is byte 1, mask 0x04. The limit of 0xFFFF keeps the cast to the map's key from
  // wrapping.
  for (std::size_t i = 0; i < alarms.size() * 8 && i <= 0xFFFF; ++i) {
    if ((alarms[i / 8] & (1u << (i % 8))) == 0) continue;
    const auto found = alarmMap_.find(static_cast<std::uint16_t>(i));
    if (found == alarmMap_.end()) continue;
    for (std::uint16_t code : {found->second.occurrence, found->second.recovery}) {
      // This also drops 65535, the mark for no recovery, which would index past the flags.
      if (code < alerts::kEventCodeCount) applicable_[code].store(1);
    }
  }
}

void CHx5mAlarmTables::GetApplicableEventBits(std::uint8_t* bits128) const {
  // The caller provides 128 bytes. The bit order is the reverse of the alarm bits: code 10 is byte
  // 1, mask 0x20.
  for (int byte = 0; byte < kApplicableBitsSize; ++byte) {
    std::uint8_t bits = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (applicable_[static_cast<std::size_t>(byte * 8 + bit)].load() != 0) bits |= static_cast<std::uint8_t>(0x80 >> bit);
    }
    bits128[byte] = bits;
  }
}

void CHx5mAlarmTables::SetApplicableEventBits(const std::uint8_t* bits128) {
  // All 1024 flags are replaced, so a clear bit switches its event off whatever the map said.
  for (int code = 0; code < alerts::kEventCodeCount; ++code) {
    const bool set = (bits128[code / 8] & (0x80 >> (code % 8))) != 0;
    applicable_[static_cast<std::size_t>(code)].store(set ? 1 : 0);
  }
}

bool CHx5mAlarmTables::IsApplicable(int code) const {
  return alerts::IsEventCode(code) && applicable_[static_cast<std::size_t>(code)].load() != 0;
}

CHx5mAlarmTables::StateTable CHx5mAlarmTables::OccurrenceTable(int ups) const {
  std::lock_guard hold(lock_);
  return occurrence_[static_cast<std::size_t>(TableIndex(ups))];
}

CHx5mAlarmTables::StateTable CHx5mAlarmTables::RecoveryTable(int ups) const {
  std::lock_guard hold(lock_);
  return recovery_[static_cast<std::size_t>(TableIndex(ups))];
}

CHx5mAlarmTables& GetAlarmTables() {
  // Made on the first call; the language guarantees that threads arriving together get the same
  // finished object.
  static CHx5mAlarmTables tables;
  return tables;
}

int GetAlarmOccurEvent(int alarm) { return GetAlarmTables().GetAlarmOccurEvent(alarm); }
int GetAlarmRecoverEvent(int alarm) { return GetAlarmTables().GetAlarmRecoverEvent(alarm); }
bool IsEvent14Active() { return GetAlarmTables().IsEvent14Active(); }
bool IsUpsEvent16Active(int ups) { return GetAlarmTables().IsUpsEvent16Active(ups); }
void GetApplicableEventBits(std::uint8_t* bits128) { GetAlarmTables().GetApplicableEventBits(bits128); }
std::uint8_t GetPowerEventLevel() { return GetAlarmTables().GetPowerEventLevel(); }
std::uint8_t GetCommEventLevel() { return GetAlarmTables().GetCommEventLevel(); }
