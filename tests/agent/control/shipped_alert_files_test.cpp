// The alert definitions and the alarm map that come with the programs (the
// build's bin/alerts, as hx5data make-config copies them): they load as the
// service loads them, define every event the service raises, map every
// alarm bit the UPS link reports to defined events both ways, are
// Shift-JIS throughout, and read and write back unchanged, so the
// customisation made from them is what a save of them writes.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/control_messages.h"
#include "agent/manager_sequences/domain_monitor_link.h"
#include "agent/peers/member_sequence.h"
#include "agent/sequences/seq_schedule_shutdown.h"
#include "agent/sequences/seq_shutdown.h"
#include "agent/state/segment_state.h"
#include "agent/ups/alarm_block.h"
#include "agent/ups/event_sink.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_entry.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

namespace names = hx5::files;
namespace alerts = hx5::alerts;
namespace control = hx5m::control;
using Shutdown = CHx5mSeqShutDown;
using Schedule = CHx5mSeqScheduleShutDown;
using MemberSide = CHx5mSeqUmmUmcMember;

// The fixture copies exactly these files and the Shift-JIS check reads exactly these, so a further
// shipped file is covered only once its name is here. The main definition comes in two variants;
// the command, e-mail, modem and broadcast definitions have one file each.
const std::vector<std::string> kShippedFiles = {
    names::kAlertMainDefinition,  names::kAlertCommandDefinition,    names::kAlertEmailDefinition,
    names::kAlertModemDefinition, names::kAlertBroadcastDefinition, names::kAlertMainDefinitionType3,
    names::kAlarmMap};

// One event to look up: the text is only for the failure message, the code is what must be
// defined. Most codes are taken from the sequences' own constants, so a renumbering there is
// checked against the shipped files without a change here.
struct RaisedEvent {
  const char* what;
  int code;
};

// Every event the service posts itself; the UPS alarms' events come from
// the map (below).
const RaisedEvent kRaisedEvents[] = {
    {"power-failure countdown", Shutdown::kEventCountdown},
    {"last minute", Shutdown::kEventLastMinute},
    {"shutdown called off", Shutdown::kEventCalledOff},
    {"shutdown begins", Shutdown::kEventShutdownBegins},
    {"mains failure (alarm 57)", Shutdown::kEventAlarm57},
    {"mains back (alarm 57)", Shutdown::kEventAlarm57Ended},
    {"power failure (alarm 59)", Shutdown::kEventAlarm59},
    {"power back (alarm 59)", Shutdown::kEventAlarm59Ended},
    {"PC shut down", Shutdown::kEventPcDown},
    {"shutdown refused", Shutdown::kEventRefused},
    {"refusal waited out", Shutdown::kEventRefusedWaited},
    {"low battery (alarm 56), which hurries a countdown", 16},
    {"schedule countdown", Schedule::kEventCountdownWhole},
    {"schedule countdown of a segment", Schedule::kEventCountdownSegment},
    {"schedule countdown ended", Schedule::kEventEndedWhole},
    {"schedule countdown of a segment ended", Schedule::kEventEndedSegment},
    {"UPS port failure", hx5m::kEventPortFailure},
    {"UPS link lost", hx5m::kEventCommFailure},
    {"UPS link back", hx5m::kEventCommRestored},
    {"controller lost", MemberSide::kEventLost},
    {"controller back", MemberSide::kEventBack},
    {"controller ended its monitoring", MemberSide::kEventEnded},
    {"controller's name unresolvable", MemberSide::kEventUnresolvable},
    {"domain monitor lost", hx5m::kEventMonitorLinkLost},
    {"domain monitor back", hx5m::kEventMonitorLinkRestored},
    {"domain monitor back after its end", hx5m::kEventMonitorLinkBackAfterEnd},
    {"domain monitor ended", hx5m::kEventMonitorEnded},
    {"UPS records lost", hx5m::kEventLinkLost},
    {"UPS records back", hx5m::kEventLinkRestored},
    {"no first UPS record", hx5m::kEventLinkFirstDown},
    {"first UPS record", hx5m::kEventLinkFirstUp},
    {"service started", control::kEventServiceStarted},
    {"monitoring ended", control::kEventMonitoringEnded},
    {"suspended", control::kEventSuspended},
    {"resumed", control::kEventResumed},
    {"uninstalled", control::kEventUninstalled},
    {"installed", control::kEventInstalled},
    {"controllers chosen later", control::kEventChooseControllersLater},
};

// Whether bytes are Shift-JIS (code page 932) throughout.
bool IsCp932(const std::string& bytes, std::string* where) {
  // The conversion serves only as a check: the UTF-8 output is thrown away, and what counts is
  // whether every byte could be converted.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // iconv_open reports failure as -1 cast to its handle type, not as a null pointer. A system
  // without the converter therefore fails the check with its own message.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *where = "no CP932 converter";
    return false;
  }
  // iconv takes a pointer to non-const input, hence the copy.
  std::string in = bytes;
  // One CP932 byte gives at most three UTF-8 bytes, as a half-width katakana does, so three times
  // the size always suffices and a failure can't come from lack of room. For 100 bytes that is
  // 304; the extra 4 keep the buffer non-empty for an empty file.
  std::string out(bytes.size() * 3 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
  // The bytes left over tell where conversion stopped: with 1000 bytes in and 40 left, the message
  // names byte 960. errno is read before iconv_close, which could change it.
  if (!ok) *where = "byte " + std::to_string(in.size() - inLeft) + ": " + std::to_string(errno);
  iconv_close(cd);
  return ok;
}

// Gives each test fresh copies of the shipped files in a home folder of its own, so a test can
// load and save there without touching the build's files.
class ShippedAlertFilesTest : public testing::Test {
 protected:
  ShippedAlertFilesTest() {
    // root_ is already built when this body runs, so the next lookup of the program folder finds
    // the new root and not one cached by an earlier test.
    ResetSystemInfoCache();  // the program folder is this test's
    for (const std::string& name : kShippedFiles) {
      root_.WriteHomeFile(name, hx5test::ReadFileText(hx5test::BinDir() + "/alerts/" + name));
    }
  }
  // Runs before root_ is destroyed, so no later test is handed the folder of this one from the
  // cache.
  ~ShippedAlertFilesTest() override { ResetSystemInfoCache(); }

  std::string Home(const std::string& name) const { return hx5test::ReadFileText(root_.home() + name); }

  hx5test::TempRoot root_;
};

TEST_F(ShippedAlertFilesTest, BothDefinitionSetsDefineEveryEventTheServiceRaises) {
  for (const int variant : {alerts::kDefinition, alerts::kDefinitionType3}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    CHx5mAlertManager manager;
    // Load returns 1 on success. Going on after a failure would only report every event below as
    // undefined, so the test stops here and shows the diagnostic log.
    ASSERT_EQ(manager.Load(variant), 1) << root_.DiagLogText();
    for (const RaisedEvent& event : kRaisedEvents) {
      EXPECT_TRUE(manager.IsDefined(event.code)) << event.what << " (" << event.code << ")";
    }
    // The opposite direction: whatever the files define must have a text, and its colour must fit.
    // The rules run one way only, so a red event need not be major. An event that was both major
    // and a restoration would break one of them.
    for (const auto& entry : manager.GetEventClasses()) {
      const std::string text = manager.GetMessageText(entry.code);
      EXPECT_FALSE(text.empty()) << entry.code;
      // Power failures, low battery and shutdowns are the major ones.
      if (entry.level == alerts::kMajor) {
        EXPECT_EQ(manager.GetColourCode(entry.code), alerts::kRed) << entry.code;
      }
      if (entry.kind == alerts::kRestoration) {
        EXPECT_EQ(manager.GetColourCode(entry.code), alerts::kGreen) << entry.code;
      }
    }
  }
  EXPECT_EQ(root_.DiagLogText(), "") << "a shipped file has a line the reader skips";
}

TEST_F(ShippedAlertFilesTest, EveryAlarmBitTheUpsLinkReportsRaisesDefinedEventsBothWays) {
  CHx5mAlertManager manager;
  // The definitions are loaded first because the alarm map is read with this manager at hand.
  ASSERT_EQ(manager.Load(alerts::kDefinition), 1);
  CHx5mAlarmTables tables;
  ASSERT_TRUE(tables.LoadAlarmMap(manager)) << root_.DiagLogText();
  for (int alarm = 0; alarm < static_cast<int>(hx5::ups::kAlarmNumbers); ++alarm) {
    SCOPED_TRACE("alarm " + std::to_string(alarm));
    const int occurrence = tables.GetAlarmOccurEvent(alarm);
    const int recovery = tables.GetAlarmRecoverEvent(alarm);
    // Both codes must be defined before their kind is looked at; an undefined one ends the test at
    // this alarm.
    ASSERT_TRUE(manager.IsDefined(occurrence)) << occurrence;
    ASSERT_TRUE(manager.IsDefined(recovery)) << recovery;
    EXPECT_TRUE(manager.IsUpsAlarmEvent(occurrence));
    EXPECT_TRUE(manager.IsUpsAlarmEvent(recovery));
    // Together with the next check this catches a map line whose two events are swapped.
    EXPECT_NE(manager.GetEventKind(occurrence), alerts::kRestoration);
    EXPECT_EQ(manager.GetEventKind(recovery), alerts::kRestoration);
  }
  // The power alarms raise what the shutdown sequence posts for them, and
  // low battery the event that hurries a countdown.
  const struct {
    int alarm, occurrence, recovery;
  } kNamed[] = {{57, Shutdown::kEventAlarm57, Shutdown::kEventAlarm57Ended},
                {59, Shutdown::kEventAlarm59, Shutdown::kEventAlarm59Ended},
                {56, 16, 17}};
  // The loop above accepts any suitable pair of events; here the exact codes are pinned. Alarm 56
  // must raise 16 and end with 17, for example.
  for (const auto& named : kNamed) {
    EXPECT_EQ(tables.GetAlarmOccurEvent(named.alarm), named.occurrence) << named.alarm;
    EXPECT_EQ(tables.GetAlarmRecoverEvent(named.alarm), named.recovery) << named.alarm;
  }
  // The int{} conversions give the braced list a single element type, which the loop has to
  // deduce. Major also implies red, by the colour rule of the first test.
  for (const int code : {int{Shutdown::kEventAlarm57}, int{Shutdown::kEventAlarm59}, 16}) {
    EXPECT_EQ(manager.GetEventLevel(code), alerts::kMajor) << code;
  }
}

TEST_F(ShippedAlertFilesTest, TheFilesAreShiftJisAndReadBackAsTheyAreWritten) {
  for (const std::string& name : kShippedFiles) {
    std::string where;
    EXPECT_TRUE(IsCp932(Home(name), &where)) << name << " " << where;
  }
  // Plain ASCII would pass the check above as well, so this looks for Japanese text. The search
  // compares raw bytes and succeeds only if the literal was compiled in the file's own encoding.
  EXPECT_NE(Home(names::kAlertMainDefinition).find("停電が発生しました"), std::string::npos)
      << "the texts are Shift-JIS, as this test's literals are";

  // A definition saved as the customisation is the same bytes, so the copy
  // make-config makes is what the service itself would write.
  const struct {
    int load, save;
    const char* definition;
    const char* custom;
  } kSets[] = {{alerts::kDefinition, alerts::kCustomisation, names::kAlertMainDefinition, names::kAlertMainCustom},
               {alerts::kDefinitionType3, alerts::kCustomisationType3, names::kAlertMainDefinitionType3,
                names::kAlertMainCustomType3}};
  // The two sets have separate main files but share the other four, so the second round saves over
  // the customisations the first one wrote.
  for (const auto& set : kSets) {
    CHx5mAlertManager manager;
    ASSERT_EQ(manager.Load(set.load), 1);
    // A single save writes the main customisation and the four that go with it; all five are
    // compared byte for byte below.
    ASSERT_EQ(manager.Save(set.save), 1);
    EXPECT_EQ(Home(set.custom), Home(set.definition)) << set.definition;
    for (const auto& [definition, custom] :
         {std::pair{names::kAlertCommandDefinition, names::kAlertCommandCustom},
          std::pair{names::kAlertEmailDefinition, names::kAlertEmailCustom},
          std::pair{names::kAlertModemDefinition, names::kAlertModemCustom},
          std::pair{names::kAlertBroadcastDefinition, names::kAlertBroadcastCustom}}) {
      EXPECT_EQ(Home(custom), Home(definition)) << definition;
    }
    // A new manager has nothing but what it reads from the saved files, so an equal event count
    // shows that the customisation loads in full by itself.
    CHx5mAlertManager again;
    ASSERT_EQ(again.Load(set.save), 1);
    EXPECT_EQ(again.GetEventCount(), manager.GetEventCount());
  }
}

}  // namespace
