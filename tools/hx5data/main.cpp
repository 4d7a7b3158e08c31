// hx5data: makes, changes and shows the service's data files in the program
// folder, through the same classes the service uses. For tests and for
// looking at an installation by hand.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/service_instance.h"
#include "agent/state/set_log.h"
#include "agent/state/shared_state.h"
#include "agent/state/stop_start_result.h"
#include "common/file_names.h"
#include "common/records/config_data.h"
#include "common/records/data_file_load.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/named_mutex.h"
#include "platform/time_source.h"
#include "tools/hx5data/shipped_alert_files.h"

namespace {

namespace fields = hx5::fields;
using Config = CHx5mConfigData;

// Scripts tell outcomes apart by these, so the numbers must stay as the help text gives them.
constexpr int kExitOk = 0;
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
// Kept apart from a file error: the files were read, but the table was full or the key unknown,
// and nothing was written.
constexpr int kExitUnchanged = 3;

constexpr char kUsage[] =
    "usage: hx5data <command> [options]\n"
    "\n"
    "Makes, changes and shows the data files of the program folder: HX5_HOME,\n"
    "else the folder of this program. Texts are taken and shown as UTF-8 and\n"
    "stored as Shift-JIS. TIME is local time \"YYYY-MM-DD HH:MM:SS\" (TZ applies).\n"
    "\n"
    "  make-config --role standalone|controller|member [--type N] [--port COMn]\n"
    "              [--group NAME] [--controller ADDRESS:PORT]... [--access-code CODE]\n"
    "              [--alerts DIR] [--replace-alerts]\n"
    "      Writes HX5Status.CFG as a new installation does (type 5, port COM1\n"
    "      unless given; up to four controllers for a member), copies the\n"
    "      shipped alert definitions (HXAALT*.DEF) and alarm map (HX5ALT.MAP)\n"
    "      from DIR (default: alerts/ beside this program) and makes from them\n"
    "      each customisation file (HXAALT*.CFG) that is missing. An existing\n"
    "      .CFG may hold changes and is kept; --replace-alerts makes it anew.\n"
    "      Without a whole shipped set nothing is written (exit 1).\n"
    "  add-member --key KEY --address ADDRESS [--name NAME] [--os TEXT]\n"
    "             [--version TEXT] [--varezoz]\n"
    "      Adds a member to HX5OBJ.DAT, or refreshes the texts of a known key,\n"
    "      and updates the registered-device count in HX5GROUP.DAT. A key that\n"
    "      begins with a blank names a member by its installation identity.\n"
    "      Missing files are made with their defaults first, as the service does.\n"
    "      Exit 3, nothing written, when the table is full.\n"
    "  remove-member --key KEY\n"
    "      Removes that member from HX5OBJ.DAT and compacts the table.\n"
    "      Exit 3, nothing written, when no device has the key.\n"
    "  dump config|devices|group\n"
    "      Prints the fields of HX5Status.CFG, HX5OBJ.DAT or HX5GROUP.DAT.\n"
    "  next-switch --segment S --to on|off [--now TIME]\n"
    "      Prints when load segment S next switches, from HX5SEG.DAT.\n"
    "  switch-off --segment S --at TIME [--until TIME]\n"
    "      Schedules load segment S off from TIME (a whole minute) until --until\n"
    "      on the same day, else to the end of that day, in HX5SEG.DAT. The\n"
    "      service reads the schedule when it starts: stop it first (exit 1 while\n"
    "      it runs). Prints the segment's next switch-off.\n"
    "  shutdown-history --at TIME --mode M --reason R [--index I]\n"
    "      Appends the shutdown-history line of a shutdown at TIME: mode M\n"
    "      (0 feeding, 1 shutdown), reason R (0 power failure, 1 schedule, 2-4\n"
    "      commands), manager entry I of HX5Status.CFG and the timing of device\n"
    "      slot I of HX5OBJ.DAT (I = 0 unless given).\n"
    "  settings-log --at TIME --kind short|long|permanent|power-failure|schedule\n"
    "               --segment S [--stop SECONDS[:RESULT]] [--start SECONDS[:RESULT]]\n"
    "      Appends the settings-log entry of a run that started at TIME; its\n"
    "      members come from HX5OBJ.DAT (RESULT 0 is OK).\n"
    "  rewrite-loop --config FILE-A FILE-B --segments FILE-A FILE-B [--rounds N]\n"
    "      Rewrites HX5Status.CFG and HX5SEG.DAT from image A, then image B, and\n"
    "      so on, N times (default 1000000); prints \"running\" once the first\n"
    "      round is written. Kill it at any moment: each file is always one of\n"
    "      its images.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage,\n"
    "3 nothing to change.\n";

// Options: "--name" followed by its values (up to the next "--name").
class Options {
 public:
  // Words before the first option are positional; after it, a word belongs to the latest option.
  // So "dump config" has one positional word, and "--config A B" gives config two values. A
  // repeated option adds to the same list: "--controller X --controller Y" and "--controller X Y"
  // mean the same.
  Options(int argc, char** argv, int first) {
    std::string current;
    for (int i = first; i < argc; ++i) {
      const std::string arg = argv[i];
      // A bare "--" is too short to name an option and is taken as an ordinary word.
      if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        current = arg.substr(2);
        // Makes the entry even when no value follows, so that Has() finds plain switches such as
        // --replace-alerts.
        values_[current];
      } else if (current.empty()) {
        positional_.push_back(arg);
      } else {
        values_[current].push_back(arg);
      }
    }
  }

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // Returns a reference, so the empty list for an absent option is static and outlives the call.
  // The other lists live as long as the Options object.
  const std::vector<std::string>& All(const std::string& name) const {
    static const std::vector<std::string> none;
    const auto it = values_.find(name);
    return it == values_.end() ? none : it->second;
  }
  // The single value of an option; fallback when it is absent.
  std::string Get(const std::string& name, const std::string& fallback = {}) const {
    // Takes the first value and ignores further ones: --name Big server without quotes gives
    // "Big". An option given without a value looks the same as an absent one here; callers that
    // must tell them apart ask Has() as well.
    const auto& values = All(name);
    return values.empty() ? fallback : values.front();
  }
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// Returns the exit status so that a command can report and leave in one statement.
int UsageError(const char* what) {
  std::fprintf(stderr, "hx5data: %s\n(hx5data --help shows the commands)\n", what);
  return kExitUsage;
}

// Stored text from a command-line text.
std::string Stored(const std::string& utf8) { return hx5::cp932::FromUtf8(utf8); }
// The way back, for output. Texts stay in Shift-JIS from Stored() until here, so field sizes are
// counted in Shift-JIS bytes throughout.
std::string Shown(const std::string& cp932) { return hx5::cp932::ToUtf8(cp932); }

// Takes a decimal number only when the whole text is one and it lies within low and high, both
// included. On failure *value keeps what it held. The empty text is refused first, because strtol
// would read it as 0; that is also how a missing required option fails.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // A number too large for long comes back from strtol as the largest long, which is above the
  // limits used in this program, so the range test refuses it too.
  if (*end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// "YYYY-MM-DD HH:MM:SS" as local time, DST left to mktime.
bool ParseTime(const std::string& text, std::time_t* when) {
  // Reads the six numbers straight into the tm and corrects year and month afterwards.
  std::tm local{};
  char rest = 0;
  // The trailing %c catches text after the seconds: "2024-05-01 10:00:00x" fills seven fields, not
  // six, and is refused. A date without a time fills three and is refused as well.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &rest) != 6) {
    return false;
  }
  // A tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // With -1 mktime decides by the time zone's rules whether summer time applies. It also carries
  // numbers beyond their range over: 2024-02-30 becomes 1 March.
  local.tm_isdst = -1;
  *when = std::mktime(&local);
  // mktime reports failure as -1.
  return *when != static_cast<std::time_t>(-1);
}

// Adds the zone to the local time, so that a listing can be read without knowing TZ. The date has
// slashes, so this text is not one that ParseTime accepts.
std::string ShowTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S %Z", &local);
  return text;
}

// Reads the record's own file; name serves the message only and must be kept in step with the
// record by the caller.
bool ReadRecord(CIpcData& record, const char* name) {
  if (record.ReadFile()) return true;
  std::fprintf(stderr, "hx5data: %s cannot be read in %s\n", name, GetProgramFolder().c_str());
  return false;
}

bool WriteRecord(CIpcData& record, const char* name) {
  if (record.WriteFile()) return true;
  std::fprintf(stderr, "hx5data: %s cannot be written in %s\n", name, GetProgramFolder().c_str());
  return false;
}

// A path that cannot be examined for whatever reason counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(hx5::NativePath(path).c_str(), &st) == 0;
}

// A missing file gives -1, not 0, so a file made later counts as grown even from nothing;
// SettingsLog relies on this.
long FileSize(const std::string& path) {
  struct stat st {};
  return stat(hx5::NativePath(path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A record whose file may not exist yet: it then stays as constructed.
bool ReadIfPresent(CIpcData& record, const char* name) {
  // An absent file is fine, but one that is there and cannot be read is an error: going on with
  // defaults could end in writing them over the real data.
  return !Exists(record.FilePath()) || ReadRecord(record, name);
}

// A data block taken as the service takes its file at start (made when
// missing, replaced when damaged); bytes the command does not change are
// carried as they are.
template <typename Block>
bool LoadAsTheService(Block& block, const char* name) {
  // Missing and damaged files end in a usable block, filled by the callback where defaults are
  // needed. Only a file that exists but cannot be read stops the command.
  const auto outcome = hx5::records::LoadDataFile(block, [&block] { block.SetDefaults(); });
  if (outcome != hx5::records::DataFileLoad::kUnreadable) return true;
  std::fprintf(stderr, "hx5data: %s cannot be read in %s\n", name, GetProgramFolder().c_str());
  return false;
}

// Works in three stages: take all options, check the shipped alert set, then write. Usage errors
// and a broken alert set therefore leave the program folder as it was.
int MakeConfig(const Options& options) {
  static const std::map<std::string, Config::OperatingMode> roles = {
      {"standalone", Config::kStandAlone},
      {"controller", Config::kController},
      {"member", Config::kMember}};
  const auto role = roles.find(options.Get("role"));
  if (role == roles.end()) {
    return UsageError("make-config needs --role standalone|controller|member");
  }

  Config::InstallerChoices choices;
  choices.role = role->second;
  // A member defaults to type 0, the other two roles to kXcpLink; --type overrides both.
  long type = role->second == Config::kMember ? 0 : Config::kXcpLink;
  // --type without a value reaches ParseNumber as an empty text and is refused, rather than
  // quietly taking the default.
  if (options.Has("type") && !ParseNumber(options.Get("type"), 0, 255, &type)) {
    return UsageError("--type takes a number 0-255");
  }
  choices.communicationType = static_cast<std::uint8_t>(type);
  choices.upsPort = Stored(options.Get("port", "COM1"));
  choices.groupName = Stored(options.Get("group"));
  choices.accessCode = Stored(options.Get("access-code", Config::kDefaultAccessCode));
  const auto& controllers = options.All("controller");
  // The choices hold a fixed number of controller entries, so the count must be checked before the
  // loop below fills them.
  if (controllers.size() > Config::kControllerEntries) {
    return UsageError("at most four --controller");
  }
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    // Splits at the last colon, so what stands before it goes into the address unchanged:
    // "ctrl:6000" gives "ctrl" and 6000. A text without a colon or with an empty port is refused.
    const std::size_t colon = controllers[i].rfind(':');
    long port = 0;
    if (colon == std::string::npos ||
        !ParseNumber(controllers[i].substr(colon + 1), 0, 65535, &port)) {
      return UsageError("--controller takes ADDRESS:PORT");
    }
    choices.controllerAddresses[i] = Stored(controllers[i].substr(0, colon));
    choices.controllerPorts[i] = static_cast<std::uint16_t>(port);
  }

  // Checked before anything is written, so a missing set leaves no
  // half-made program folder.
  const std::string alerts = options.Get("alerts", hx5data::DefaultShippedAlertFolder());
  std::string problem;
  if (!hx5data::CheckShippedAlertFiles(alerts, &problem)) {
    std::fprintf(stderr,
                 "hx5data: the shipped alert files are missing or damaged: %s; nothing written "
                 "(--alerts DIR names their folder)\n",
                 problem.c_str());
    return kExitFileError;
  }

  Config config;
  config.SetInstallerValues(choices);
  // The configuration goes first. If the alert files then fail, HX5Status.CFG has already been
  // written and stays; running the command again writes it anew.
  if (!WriteRecord(config, "HX5Status.CFG")) return kExitFileError;
  const hx5data::AlertFilesOutcome outcome =
      hx5data::InstallShippedAlertFiles(alerts, options.Has("replace-alerts"));
  if (!outcome.ok) {
    std::fprintf(stderr, "hx5data: %s\n", outcome.problem.c_str());
    return kExitFileError;
  }
  // Puts a blank before each name, which is why the formats below have none between the colon and
  // %s.
  const auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text;
  };
  // Made and kept files are reported apart, so the user sees which customisation files still hold
  // earlier settings.
  if (!outcome.made.empty()) std::printf("alert files made:%s\n", list(outcome.made).c_str());
  if (!outcome.kept.empty()) {
    std::printf("alert files kept (they may hold changes; --replace-alerts makes them anew):%s\n",
                list(outcome.kept).c_str());
  }
  return kExitOk;
}

int AddMember(const Options& options) {
  if (!options.Has("key") || !options.Has("address")) {
    return UsageError("add-member needs --key and --address");
  }
  // As the service takes them: a new installation's files are made with
  // their defaults.
  CLoadObject table;
  // Table and group record change together: adding a member also updates the device count in the
  // group record. Both are loaded before either is changed.
  CHx5mGroupData group;
  if (!LoadAsTheService(table, hx5::files::kDeviceTable) ||
      !LoadAsTheService(group, hx5::files::kGroupRecord)) {
    return kExitFileError;
  }

  // The member's node-information payload: name, OS text, version text.
  std::vector<std::uint8_t> node(100, 0);
  // The payload's 100 bytes split into 50 for the name, 25 for the OS and 25 for the version, at
  // offsets 0, 50 and 75. Options left out give empty texts.
  fields::WriteText(node.data(), 0, 50, Stored(options.Get("name")));
  fields::WriteText(node.data(), 50, 25, Stored(options.Get("os")));
  fields::WriteText(node.data(), 75, 25, Stored(options.Get("version")));
  const std::uint8_t flag = options.Has("varezoz") ? 0xFE : 0;

  // AddMemberDevice works on the two blocks in memory. A return of 0 means no slot was free, and
  // leaving here keeps both files as they were.
  if (group.AddMemberDevice(table, Stored(options.Get("address")), flag, node,
                            Stored(options.Get("key"))) == 0) {
    std::fprintf(stderr, "hx5data: the device table is full; nothing changed\n");
    return kExitUnchanged;
  }
  // The table is written first, and the group record only if that worked, so a failed first write
  // does not leave a new count beside an old table.
  return WriteRecord(table, "HX5OBJ.DAT") && WriteRecord(group, "HX5GROUP.DAT") ? kExitOk
                                                                                : kExitFileError;
}

// Enters a device into the first free slot of HX5OBJ.DAT. It writes only after the options, the
// lock on the service, the load segment and the free slot have all been checked.
int AddDevice(const Options& options) {
  long kind = 0, type = 0, segment = 0;
  if (!ParseNumber(options.Get("kind"), 1, 65535, &kind)) {
    return UsageError("add-device needs --kind 1-65535");
  }
  // Without --type the number given for --kind serves for both.
  if (!ParseNumber(options.Get("type", options.Get("kind")), 1, 65535, &type)) {
    return UsageError("--type takes a number 1-65535");
  }
  if (!ParseNumber(options.Get("segment"), 0, CSegmentData::kSegments - 1, &segment)) {
    return UsageError("add-device needs --segment 0-63");
  }
  // Converted before it is measured, because the field counts Shift-JIS bytes. A kanji takes two
  // there: 24 of them make 48 bytes and fit, 25 make 50 and leave no room for the NUL.
  const std::string name = Stored(options.Get("name"));
  // The console shows the name up to its NUL within the field.
  if (name.empty() || name.size() >= CLoadObject::kNameSize) {
    return UsageError("add-device needs --name of 1-49 bytes in Shift-JIS");
  }

  // The running service keeps the table in memory and writes it back: a
  // device entered beside it would be lost.
  hx5::NamedMutex service(hx5m::kServiceInstanceMutex);
  // Tries the lock without waiting: if the service holds it, the command gives up at once. The
  // mutex object lives to the end of the function, so the lock covers reading, changing and
  // writing the table.
  if (!service.TryLock()) {
    std::fprintf(stderr, "hx5data: the service runs on this root; stop it before adding a device\n");
    return kExitFileError;
  }
  // The service makes the load segments from its UPS's outlets; a device
  // on another one would be fed by nothing.
  auto schedule = std::make_unique<CSegmentData>();
  // Tested apart from the read below because a missing schedule has a plain cause, which gets its
  // own message. No default schedule is made: it would have no segments from the UPS.
  if (!Exists(schedule->FilePath())) {
    std::fprintf(stderr,
                 "hx5data: there is no HX5SEG.DAT in %s yet (the service makes it when it first "
                 "links to its UPS); nothing changed\n",
                 GetProgramFolder().c_str());
    return kExitFileError;
  }
  if (!ReadRecord(*schedule, "HX5SEG.DAT")) return kExitFileError;
  // An entry whose in-use field is 0 has no outlet group behind it. The segment number was checked
  // against kSegments above, so the entry exists.
  if (fields::ReadU16(schedule->GetSegment(static_cast<int>(segment)), CSegmentData::kEntryInUse) == 0) {
    std::fprintf(stderr,
                 "hx5data: load segment %ld is not in use in HX5SEG.DAT (the service enters a "
                 "segment for each outlet group of its UPS); nothing changed\n",
                 segment);
    return kExitFileError;
  }
  CLoadObject table;
  if (!LoadAsTheService(table, hx5::files::kDeviceTable)) return kExitFileError;
  // Looks for the lowest free slot: with slots 0, 1 and 3 taken the device goes to 2. The bound is
  // tested before the slot is looked at, so the search ends at kMaxDevices when the table is full.
  int slot = 0;
  while (slot < CLoadObject::kMaxDevices && table.IsDeviceInUse(slot)) ++slot;
  if (slot == CLoadObject::kMaxDevices) {
    std::fprintf(stderr, "hx5data: the device table is full; nothing changed\n");
    return kExitUnchanged;
  }

  std::uint8_t* record = table.GetDevice(slot);
  // A free slot may still hold bytes of a device that was there before. Clearing the record makes
  // the fields not set below zero and the texts empty.
  std::memset(record, 0, CLoadObject::kRecordSize);
  // The record carries its own slot number, so it must match the place where it stands.
  fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
  fields::WriteU16(record, CLoadObject::kInUseField, 1);
  // Mind the names: --kind goes into kDeviceTypeField and --type into kNodeKindField below. "dump
  // devices" follows the field names, so it shows --kind as "type" and --type as "kind".
  fields::WriteU16(record, CLoadObject::kDeviceTypeField, static_cast<std::uint16_t>(kind));
  fields::WriteU16(record, CLoadObject::kStateField, CLoadObject::kStateInContact);
  fields::WriteU16(record, CLoadObject::kNodeKindField, static_cast<std::uint16_t>(type));
  fields::WriteU16(record, CLoadObject::kSegmentField, static_cast<std::uint16_t>(segment));
  fields::WriteText(record, CLoadObject::kNameField, CLoadObject::kNameSize, name);
  if (!WriteRecord(table, "HX5OBJ.DAT")) return kExitFileError;
  // Tells the caller where the device went; the slot is what shutdown-history takes as --index.
  std::printf("slot %d\n", slot);
  return kExitOk;
}

// The device table must exist, since without it there is nothing to remove. A missing group record
// is accepted, and the write at the end then makes it.
int RemoveMember(const Options& options) {
  if (!options.Has("key")) return UsageError("remove-member needs --key");
  CLoadObject table;
  CHx5mGroupData group;
  if (!ReadRecord(table, "HX5OBJ.DAT") || !ReadIfPresent(group, "HX5GROUP.DAT")) {
    return kExitFileError;
  }
  // Removes the device and updates the group record in memory. When no device has the key, the
  // command leaves before either file is touched.
  if (!group.RemoveDevice(table, Stored(options.Get("key")))) {
    std::fprintf(stderr, "hx5data: no device has that key; nothing changed\n");
    return kExitUnchanged;
  }
  return WriteRecord(table, "HX5OBJ.DAT") && WriteRecord(group, "HX5GROUP.DAT") ? kExitOk
                                                                                : kExitFileError;
}

// Pads the label to 28 characters, so that values start in the same column; a longer label pushes
// its value to the right.
void Show(const char* label, const std::string& value) {
  std::printf("%-28s %s\n", label, value.c_str());
}
void Show(const char* label, long value) { Show(label, std::to_string(value)); }

// Reads the file and prints it field by field, changing nothing. Texts pass through Shown()
// because they are stored in Shift-JIS.
int DumpConfig() {
  Config config;
  if (!ReadRecord(config, "HX5Status.CFG")) return kExitFileError;
  Show("Operating mode:", config.GetOperatingMode());
  Show("Communication type:", config.GetCommunicationType());
  Show("Contact signals in use:", std::to_string(config.GetU8(Config::kLowBatterySignalField)) +
                                      " " +
                                      std::to_string(config.GetU8(Config::kUpsStopSignalField)));
  // Shows the range and the name pattern on one line, as lowest-highest and then the text.
  Show("Ports offered:",
       std::to_string(config.GetU16(Config::kLowestPortField)) + "-" +
           std::to_string(config.GetU16(Config::kHighestPortField)) + " " +
           Shown(config.GetText(Config::kPortPatternField, Config::kPortTextSize)));
  Show("UPS port:", Shown(config.GetText(Config::kUpsPortField, Config::kPortTextSize)));
  Show("Modem port:", Shown(config.GetText(Config::kModemPortField, Config::kPortTextSize)));
  Show("Baud rate:", config.GetU16(Config::kBaudRateField));
  Show("Battery test interval:", config.GetU16(Config::kBatteryTestIntervalField));
  // Stored as 32 unsigned bits but shown signed, so 0xFFFFFFFF appears as -1. The log rate below
  // is treated in the same way.
  Show("Measurement log days:",
       static_cast<std::int32_t>(config.GetU32(Config::kMeasureLogDaysField)));
  Show("Measurement log minutes:",
       static_cast<std::int32_t>(config.GetU32(Config::kMeasureLogRateField)));
  // The codes themselves stay out of the output.
  for (int i = 0; i < Config::kAccessCodeEntries; ++i) {
    // An entry counts as set when at least one of its bytes is not zero. The bytes are looked at,
    // not decoded, so nothing of the code can reach the output.
    const auto code = config.GetAccessCodeRecord(i);
    bool set = false;
    for (std::uint8_t b : code) set = set || b != 0;
    Show(("Access code " + std::to_string(i) + ":").c_str(), set ? "set" : "empty");
  }
  Show("Group name:", Shown(config.GetText(Config::kGroupNameField, Config::kGroupNameSize)));
  Show("Manager node kind:", config.GetU16(Config::kManagerNodeKindField));
  // Entries are shown with their index even when empty, because shutdown-history picks a manager
  // by that number.
  for (int i = 0; i < Config::kManagerEntries; ++i) {
    Show(("Manager " + std::to_string(i) + ":").c_str(),
         Shown(config.GetManagerAddress(i)) + " port " + std::to_string(config.GetManagerPort(i)));
  }
  Show("Event level:", config.GetU16(Config::kEventLevelField));
  Show("Domain monitor registered:", config.GetU8(Config::kDomainMonitorRegisteredField));
  Show("Console link:", config.GetU8(Config::kConsoleLinkField));
  Show("Console:",
       Shown(config.GetText(Config::kConsoleAddressField, Config::kConsoleAddressSize)) + " port " +
           std::to_string(config.GetU16(Config::kConsolePortField)));
  Show("Pop up on events:", config.GetU8(Config::kPopUpField));
  Show("Management-link state:", config.GetManagementState());
  Show("Event-log filter:", config.GetU16(Config::kEventLogFilterField));
  Show("Display order:", config.GetU16(Config::kDisplayOrderField));
  Show("Last member id:", config.GetU16(Config::kLastMemberIdField));
  return kExitOk;
}

int DumpDevices() {
  CLoadObject table;
  if (!ReadRecord(table, "HX5OBJ.DAT")) return kExitFileError;
  Show("Devices in use:", table.GetDeviceCount());
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    // A slot is left out only when both its device and its key are unused. A slot where just one
    // of them is in use is shown, so half-entered records can be seen; a key not in use is marked
    // as such.
    if (!table.IsDeviceInUse(slot) && !table.IsKeyInUse(slot)) continue;
    const std::uint8_t* device = table.GetDevice(slot);
    const std::uint8_t* timing = table.GetDeviceTiming(slot);
    std::printf(
        "slot %d: index %u, type %u, state %u, kind %u, segment %u, name \"%s\", address "
        "\"%s\", key \"%s\"%s, timing %u %u %u %u%s\n",
        slot, table.GetDeviceIndex(slot), fields::ReadU16(device, CLoadObject::kDeviceTypeField),
        table.GetDeviceState(slot), table.GetNodeKind(slot), table.GetDeviceSegment(slot),
        Shown(table.GetDeviceName(slot)).c_str(), Shown(table.GetAddressText(slot)).c_str(),
        Shown(table.GetDeviceKey(slot)).c_str(), table.IsKeyInUse(slot) ? "" : " (not in use)",
        fields::ReadU16(timing, CLoadObject::kWinkTimeField),
        fields::ReadU16(timing, CLoadObject::kShutdownTimeField),
        fields::ReadU16(timing, CLoadObject::kAppTermTimeOutField),
        fields::ReadU16(timing, CLoadObject::kShutdownDelayField),
        timing[CLoadObject::kCommandFlagField] != 0 ? " with a command" : "");
  }
  return kExitOk;
}

// Reads the fields straight from the record's bytes at their offsets, but takes the device count
// from the class.
int DumpGroup() {
  CHx5mGroupData group;
  if (!ReadRecord(group, "HX5GROUP.DAT")) return kExitFileError;
  const std::uint8_t* d = group.Data();
  using G = CHx5mGroupData;
  Show("Group marker:", fields::ReadU16(d, G::kGroupMarkerField));
  Show("Group name:", Shown(fields::ReadText(d, G::kGroupNameField, G::kGroupNameSize)));
  Show("Registered devices:", group.GetRegisteredDeviceCount());
  Show("Host name:", Shown(fields::ReadText(d, G::kHostNameField, G::kHostNameSize)));
  Show("Own name:", Shown(fields::ReadText(d, G::kOwnNameField, G::kOwnNameSize)));
  Show("Own port:", fields::ReadU16(d, G::kOwnPortField));
  Show("UPS model:", Shown(fields::ReadText(d, G::kModelTextField, G::kUpsTextSize)));
  Show("UPS serial port:", fields::ReadU16(d, G::kSerialPortField));
  return kExitOk;
}

// Wants exactly one positional word. It has to stand right after "dump", since a word after an
// option would count as that option's value.
int Dump(const Options& options) {
  const auto& what = options.Positional();
  if (what.size() != 1) return UsageError("dump needs one of config, devices, group");
  if (what[0] == "config") return DumpConfig();
  if (what[0] == "devices") return DumpDevices();
  if (what[0] == "group") return DumpGroup();
  return UsageError("dump needs one of config, devices, group");
}

// Only reads the schedule, so unlike switch-off it needs no lock and can be used while the service
// runs.
int NextSwitch(const Options& options) {
  long segment = 0;
  if (!ParseNumber(options.Get("segment"), 0, CSegmentData::kSegments - 1, &segment)) {
    return UsageError("next-switch needs --segment 0-63");
  }
  const std::string to = options.Get("to");
  if (to != "on" && to != "off") return UsageError("next-switch needs --to on|off");
  // The present moment unless --now gives another, which lets a test ask about a fixed date.
  std::time_t now = std::time(nullptr);
  if (options.Has("now") && !ParseTime(options.Get("now"), &now)) {
    return UsageError("--now takes \"YYYY-MM-DD HH:MM:SS\"");
  }
  auto schedule = std::make_unique<CSegmentData>();
  if (!ReadRecord(*schedule, "HX5SEG.DAT")) return kExitFileError;
  const std::time_t next = schedule->FindNextSwitchTime(static_cast<int>(segment), to == "on", now);
  // 0 means that no such switch was found. This is an answer, not an error, so the exit status
  // stays 0.
  if (next == 0) {
    std::printf("none\n");
  } else {
    // Prints local time for people and the seconds since 1970 for scripts, which need not know the
    // zone.
    std::printf("%s (%lld)\n", ShowTime(next).c_str(), static_cast<long long>(next));
  }
  return kExitOk;
}

// Turns the two times into minutes of one day, then marks that span as off in the segment's
// calendar day. The options are checked in full before the lock is taken and the file is read.
int SwitchOff(const Options& options) {
  long segment = 0;
  if (!ParseNumber(options.Get("segment"), 0, CSegmentData::kSegments - 1, &segment)) {
    return UsageError("switch-off needs --segment 0-63");
  }
  std::time_t off = 0;
  if (!ParseTime(options.Get("at"), &off)) return UsageError("--at takes \"YYYY-MM-DD HH:MM:SS\"");
  std::tm offLocal{};
  localtime_r(&off, &offLocal);
  // Minutes since midnight: 22:30 gives 22 * 60 + 30 = 1350. Seconds in --at are dropped.
  const int offMinute = offLocal.tm_hour * 60 + offLocal.tm_min;
  // Without --until the segment stays off to the end of the day. Midnight cannot be given as
  // --until, because it belongs to the next day; leaving the option out is the way to say it.
  int onMinute = hx5::schedule::kMinutesPerDay;
  if (options.Has("until")) {
    std::time_t on = 0;
    if (!ParseTime(options.Get("until"), &on)) return UsageError("--until takes \"YYYY-MM-DD HH:MM:SS\"");
    std::tm onLocal{};
    localtime_r(&on, &onLocal);
    onMinute = onLocal.tm_hour * 60 + onLocal.tm_min;
    // Year and day of the year together fix the date. The minutes are compared after the seconds
    // are dropped, so 22:30:00 to 22:30:59 is refused: both are minute 1350 and the span would be
    // empty.
    if (onLocal.tm_yday != offLocal.tm_yday || onLocal.tm_year != offLocal.tm_year ||
        onMinute <= offMinute) {
      return UsageError("--until must be a later minute of the same day as --at");
    }
  }

  // The running service keeps the schedule in memory and writes it back:
  // a change made beside it would be lost or half taken.
  hx5::NamedMutex service(hx5m::kServiceInstanceMutex);
  // Does not wait for the service to end. The lock lasts as long as the object, to the end of the
  // function, so it covers the read, the change and the write.
  if (!service.TryLock()) {
    std::fprintf(stderr, "hx5data: the service runs on this root; stop it before changing its schedule\n");
    return kExitFileError;
  }
  auto schedule = std::make_unique<CSegmentData>();
  if (!ReadRecord(*schedule, "HX5SEG.DAT")) return kExitFileError;
  // Gives a pointer into the schedule's own data, so the change made through it is saved by
  // writing the schedule. The year and month are brought back from tm counting: 124 and 4 become
  // 2024 and 5.
  std::uint8_t* day = schedule->GetCalendarDay(static_cast<int>(segment), offLocal.tm_year + 1900,
                                               offLocal.tm_mon + 1, offLocal.tm_mday);
  // A date outside the twelve months held gives no day, and the file is left as it was.
  if (day == nullptr) {
    std::fprintf(stderr,
                 "hx5data: load segment %ld has no calendar day for that date (a calendar holds "
                 "twelve months from the month the service set it up or last moved it on)\n",
                 segment);
    return kExitFileError;
  }
  hx5::schedule::SetOffBetween(day, offMinute, onMinute);
  if (!WriteRecord(*schedule, "HX5SEG.DAT")) return kExitFileError;
  // Searches from now, not from --at, so the time printed may be an earlier switch-off that was
  // already in the schedule.
  const std::time_t next = schedule->FindNextSwitchTime(static_cast<int>(segment), 0, std::time(nullptr));
  std::printf("next switch-off of load segment %ld: %s\n", segment,
              next == 0 ? "none" : ShowTime(next).c_str());
  return kExitOk;
}

// Appends the line through the service's own WriteShutdownHistory, which works on shared blocks
// and a shared clock. This function lends it local ones for the call and takes them back
// afterwards.
int ShutdownHistory(const Options& options) {
  std::time_t when = 0;
  long mode = 0, reason = 0, index = 0;
  if (!ParseTime(options.Get("at"), &when)) return UsageError("--at takes \"YYYY-MM-DD HH:MM:SS\"");
  if (!ParseNumber(options.Get("mode"), 0, 255, &mode) ||
      !ParseNumber(options.Get("reason"), 0, 255, &reason) ||
      !ParseNumber(options.Get("index", "0"), 0, CLoadObject::kMaxDevices - 1, &index)) {
    return UsageError("shutdown-history needs --mode M --reason R, and --index 0-63");
  }
  Config config;
  if (!ReadRecord(config, "HX5Status.CFG")) return kExitFileError;
  CLoadObject devices;
  if (!ReadRecord(devices, "HX5OBJ.DAT")) return kExitFileError;

  // The service's own path: its blocks, its mode and its clock.
  hx5m::SetConfigData(&config);
  hx5m::SetLoadObject(&devices);
  hx5m::SetShutdownControlMode(static_cast<int>(mode));
  // Stands still at the given time, so the line is dated by --at and not by the moment the command
  // runs.
  hx5::FakeTimeSource clock(0, when);
  hx5::SetTimeSource(&clock);
  const bool written =
      hx5m::WriteShutdownHistory(static_cast<int>(reason), static_cast<int>(index));
  // Config, devices and clock are locals. The shared pointers to them must be cleared before the
  // function returns, or they would point at objects that no longer exist.
  hx5::SetTimeSource(nullptr);
  hx5m::SetLoadObject(nullptr);
  hx5m::SetConfigData(nullptr);
  return written ? kExitOk : kExitFileError;
}

// "SECONDS[:RESULT]"
bool ParseOutcome(const std::string& text, std::uint16_t* seconds, std::uint16_t* result) {
  // Without a colon, find gives npos and substr takes the whole text. "30:2" gives 30 seconds and
  // result 2, "30" gives 30 and result 0, which is OK; ":2" and "30:" are refused because one part
  // is empty. The outputs are set only when both parts are good.
  const std::size_t colon = text.find(':');
  long s = 0, r = 0;
  if (!ParseNumber(text.substr(0, colon), 0, 65535, &s)) return false;
  if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 0, 65535, &r)) {
    return false;
  }
  *seconds = static_cast<std::uint16_t>(s);
  *result = static_cast<std::uint16_t>(r);
  return true;
}

// Writes the entry as a run of the service would: an entry object is made, may be given a result,
// and completes its text when it is destroyed. The scope of that object and the life of the clock
// are therefore part of how this works.
int SettingsLog(const Options& options) {
  static const std::map<std::string, int> kinds = {{"short", kRunShortShutdown},
                                                   {"long", kRunLongShutdown},
                                                   {"permanent", kRunPermanentShutdown},
                                                   {"power-failure", kRunPowerFailure},
                                                   {"schedule", kRunSchedule}};
  std::time_t when = 0;
  long segment = 0;
  if (!ParseTime(options.Get("at"), &when)) return UsageError("--at takes \"YYYY-MM-DD HH:MM:SS\"");
  const auto kind = kinds.find(options.Get("kind"));
  if (kind == kinds.end()) {
    return UsageError("settings-log needs --kind short|long|permanent|power-failure|schedule");
  }
  if (!ParseNumber(options.Get("segment"), 0, CSegmentData::kSegments - 1, &segment)) {
    return UsageError("settings-log needs --segment 0-63");
  }
  StopStartResult result;
  result.segment = static_cast<std::uint16_t>(segment);
  // Without either option no result is set, and the entry closes with its members still pending.
  const bool hasResult = options.Has("stop") || options.Has("start");
  // Parses only the options that were given; the half left out keeps the values a new
  // StopStartResult has.
  if ((options.Has("stop") &&
       !ParseOutcome(options.Get("stop"), &result.stopSeconds, &result.stopResult)) ||
      (options.Has("start") &&
       !ParseOutcome(options.Get("start"), &result.startSeconds, &result.startResult))) {
    return UsageError("--stop and --start take SECONDS[:RESULT]");
  }

  // Members come from the device table when there is one.
  CLoadObject devices;
  auto schedule = std::make_unique<CSegmentData>();
  // Both files are optional here: a missing one leaves the record as constructed, while a damaged
  // or unreadable one ends the command before any log is touched.
  if (!ReadIfPresent(devices, "HX5OBJ.DAT") || !ReadIfPresent(*schedule, "HX5SEG.DAT")) {
    return kExitFileError;
  }

  hx5::FakeTimeSource clock(0, when);
  // Must be set before the entry is made and stay until it is destroyed, since the entry still
  // writes as it ends.
  hx5::SetTimeSource(&clock);
  std::string path;
  long sizeBefore = -1;
  {
    CHx5mSetLog entry(kind->second, devices, *schedule, static_cast<int>(segment));
    path = entry.LogPath();
    // Taken once the entry exists, because the path comes from it, and before the result and the
    // closing lines are written, so that their arrival can be seen below.
    sizeBefore = FileSize(path);
    if (hasResult) entry.SetStopStartResult(result);
    // Members still pending are written as "retry failed" when it ends.
  }
  hx5::SetTimeSource(nullptr);
  // The entry's end reports no failure, so success is judged by growth: a log no longer than
  // before means that nothing arrived. A log that was missing counted as -1, so making it is
  // growth too.
  if (FileSize(path) <= sizeBefore) {
    std::fprintf(stderr, "hx5data: %s cannot be written\n", path.c_str());
    return kExitFileError;
  }
  std::printf("%s\n", path.c_str());
  return kExitOk;
}

// The first size bytes of an image file.
bool ReadImage(const std::string& path, std::size_t size, std::string* image) {
  // Cuts a longer file to size and refuses a shorter one. The copies in RewriteLoop take a fixed
  // number of bytes from each image, so an image must hold at least that many.
  if (hx5::filestore::ReadAll(path, image) != hx5::filestore::Status::kOk) {
    std::fprintf(stderr, "hx5data: image %s cannot be read\n", path.c_str());
    return false;
  }
  if (image->size() < size) {
    std::fprintf(stderr, "hx5data: image %s holds %zu bytes, not %zu\n", path.c_str(),
                 image->size(), size);
    return false;
  }
  image->resize(size);
  return true;
}

// Gives a test something to kill: it rewrites both files without pause, so a kill at a random
// moment is likely to fall within a write. What is tested is the WriteFile of the service's own
// record classes.
int RewriteLoop(const Options& options) {
  const auto& configs = options.All("config");
  const auto& segments = options.All("segments");
  if (configs.size() != 2 || segments.size() != 2) {
    return UsageError("rewrite-loop needs --config FILE-A FILE-B --segments FILE-A FILE-B");
  }
  long rounds = 1000000;
  if (options.Has("rounds") && !ParseNumber(options.Get("rounds"), 1, 1000000000, &rounds)) {
    return UsageError("--rounds takes a positive number");
  }
  // Images are read once, before the loop, so the rounds consist of writes and an unreadable image
  // is found before the first one.
  std::string configImages[2], segmentImages[2];
  for (int i = 0; i < 2; ++i) {
    if (!ReadImage(configs[i], Config::kLength, &configImages[i]) ||
        !ReadImage(segments[i], CSegmentData::kDataLength, &segmentImages[i])) {
      return kExitFileError;
    }
  }

  Config config;
  auto schedule = std::make_unique<CSegmentData>();
  for (long round = 0; round < rounds; ++round) {
    // Even rounds write image A and odd rounds image B: rounds 0, 1, 2 give A, B, A.
    const int image = static_cast<int>(round % 2);
    std::memcpy(schedule->Data(), segmentImages[image].data(), CSegmentData::kDataLength);
    config.SetBytes(0, configImages[image].data(), Config::kLength);
    // The two files are written one after the other. A kill between them can leave the schedule
    // from one image and the configuration from the other, so a check must look at each file by
    // itself.
    if (!WriteRecord(*schedule, "HX5SEG.DAT") || !WriteRecord(config, "HX5Status.CFG")) {
      return kExitFileError;
    }
    // Tells the caller that both files now hold image A and that killing may begin. The flush is
    // needed because output to a pipe is buffered and would otherwise stay in this process.
    if (round == 0) {
      std::printf("running\n");
      std::fflush(stdout);
    }
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command");
  const std::string command = argv[1];
  // Help that was asked for goes to standard output with status 0, while a usage error goes to
  // standard error with status 2.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  // Options start at the third argument, after the program's name and the command.
  const Options options(argc, argv, 2);
  if (command == "make-config") return MakeConfig(options);
  if (command == "add-member") return AddMember(options);
  if (command == "add-device") return AddDevice(options);
  if (command == "remove-member") return RemoveMember(options);
  if (command == "dump") return Dump(options);
  if (command == "next-switch") return NextSwitch(options);
  if (command == "switch-off") return SwitchOff(options);
  if (command == "shutdown-history") return ShutdownHistory(options);
  if (command == "settings-log") return SettingsLog(options);
  if (command == "rewrite-loop") return RewriteLoop(options);
  // The joined text is a temporary that lives until the call returns, long enough for UsageError
  // to print it.
  return UsageError(("unknown command " + command).c_str());
}
