// The control of a stand-alone PC in the test's process, running on a
// temporary program folder, served with the status monitor's requests as
// its IPC window hands them over (each record with its reply route and
// the sender's privilege): bad requests change nothing, replies carry the
// whole answer, access codes go only to privileged senders, settings are
// stored and saved, and the shared blocks are kept safe for the other
// threads.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/standalone_control_fixture.h"
#include "agent/control/control_messages.h"
#include "agent/control/stand_alone.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/stop_start_result.h"
#include "agent/state/thread_ids.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/file_names.h"
#include "common/ipc/ipc_data.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/alert_files_fixture.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

namespace msg = hx5m::control;
using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using hx5test::Eventually;
using Bytes = std::vector<std::uint8_t>;
using Config = CHx5mConfigData;

Bytes WithText(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> texts) {
  Bytes bytes(size, 0);
  for (const auto& [at, text] : texts) std::memcpy(bytes.data() + at, text.data(), text.size());
  return bytes;
}

class ControlRequestsTest : public StandaloneControlFixture {
 protected:
  ControlRequestsTest() {
    hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "alarm"),
                                     "", "", "400,COM2,\"ATDT1\"\n", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,400,401\r\n");
    WriteStandaloneConfig();
  }

  void Start() { StartControl(); }

  // A request as the IPC window posts it; its reply, when one came.
  std::optional<Bytes> Ask(std::uint32_t code, const Bytes& data = {}, bool privileged = true) {
    auto record = std::make_unique<CIpcData>(code, 1u, 1u);
    record->Header().replyState = CIpcData::kReplyRequested;
    record->SetDataLength(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(record->Data(), data.data(), data.size());
    record->SetSenderPrivileged(privileged);
    auto reply = std::make_shared<std::promise<Bytes>>();
    std::future<Bytes> replied = reply->get_future();
    record->SetReplyRoute([reply](CIpcData& answer) {
      reply->set_value(Bytes(answer.Data(), answer.Data() + answer.DataLength()));
      return 1;
    });
    if (!control_->PostMessageWithRetry(code, 0, 0, 100, std::move(record))) return std::nullopt;
    if (replied.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return replied.get();
  }
  // A request without a reply; returns once the control has taken it.
  void Send(std::uint32_t code, const Bytes& data) {
    auto record = std::make_unique<CIpcData>(code);
    record->SetDataLength(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(record->Data(), data.data(), data.size());
    record->SetSenderPrivileged(true);
    ASSERT_TRUE(control_->PostMessageWithRetry(code, 0, 0, 100, std::move(record)));
    ASSERT_TRUE(Ask(2238));  // answered after the request before it
  }
  std::string File(const std::string& name) const { return hx5test::ReadFileText(temp_.home() + name); }

};

TEST_F(ControlRequestsTest, ABadRequestIsRefusedAndChangesNothing) {
  Start();
  const auto before = config_->Snapshot();
  const struct {
    const char* what;
    std::uint32_t code;
    Bytes data;
  } cases[] = {
      {"filter bits of three bytes", 2241, Bytes{5, 0, 0}},
      {"pop-up setting without its byte", 2240, Bytes{}},
      {"display order of two bytes", 2247, Bytes{1, 2}},
      {"port names without their ends", 2239, Bytes(10, 'A')},
      {"a port name of three characters", 2239, WithText(10, {{0, "COM"}, {5, "COM2"}})},
      {"a port that is no COM port", 2239, WithText(10, {{0, "COM1"}, {5, "LPT1"}})},
      {"port COM0", 2239, WithText(10, {{0, "COM0"}, {5, "COM2"}})},
      {"timings of a short table", 2227, Bytes(100, 1)},
      {"a schedule one byte short", 2228, Bytes(731035, 1)},
      {"a power-log month without its end", 2236, Bytes(12, '2')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send(c.code, c.data);
    EXPECT_EQ(config_->Snapshot(), before);
  }
  const std::string log = temp_.DiagLogText();
  for (const char* reason : {"wrong data size", "unterminated text", "refused: a port is COM1 to COM256"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(File("HX5Status.CFG"), std::string(before.begin(), before.end())) << "the file was written";
}

TEST_F(ControlRequestsTest, AReplyCarriesTheWholeAnswerWhateverTheRequestHeld) {
  Start();
  const struct {
    std::uint32_t code;
    std::size_t answer;
  } cases[] = {
      {2224, 1016}, {2225, 40960}, {2226, 731036}, {2230, 1016},
      {2232, 3172}, {2233, 2205},  {2234, 128},    {2235, 2}, {2238, 10},
  };
  for (const auto& c : cases) {
    for (std::size_t held : {std::size_t{0}, std::size_t{1}, c.answer + 7}) {
      SCOPED_TRACE(std::to_string(c.code) + " holding " + std::to_string(held));
      const std::optional<Bytes> reply = Ask(c.code, Bytes(held, 0xAA));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->size(), c.answer);
    }
  }
}

TEST_F(ControlRequestsTest, AccessCodesGoOnlyToAPrivilegedSender) {
  Start();
  const auto record = config_->Snapshot();
  const std::size_t from = Config::kAccessCodesField;
  const std::size_t to = from + Config::kAccessCodeEntries * Config::kAccessCodeSize;
  ASSERT_NE(Bytes(record.begin() + from, record.begin() + to), Bytes(to - from, 0)) << "no code to hide";
  for (std::uint32_t code : {2224u, 2230u}) {
    for (bool privileged : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (privileged ? " privileged" : " not privileged"));
      const std::optional<Bytes> reply = Ask(code, {}, privileged);
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->size(), Config::kLength);
      EXPECT_EQ(Bytes(reply->begin(), reply->begin() + from), Bytes(record.begin(), record.begin() + from));
      EXPECT_EQ(Bytes(reply->begin() + to, reply->end()), Bytes(record.begin() + to, record.end()));
      EXPECT_EQ(Bytes(reply->begin() + from, reply->begin() + to),
                privileged ? Bytes(record.begin() + from, record.begin() + to) : Bytes(to - from, 0));
    }
  }
}

TEST_F(ControlRequestsTest, SettingsAreStoredAndSaved) {
  Start();
  Send(2241, {0x05, 0x01});
  Send(2240, {1});
  Send(2247, {0x45, 0x23, 0x01, 0x00});
  Send(2239, WithText(10, {{0, "COM4"}, {5, "COM5"}}));
  const auto saved = [this](std::size_t at, std::size_t size) {
    const std::string file = File("HX5Status.CFG");
    return file.size() == Config::kLength ? file.substr(at, size) : std::string();
  };
  ASSERT_TRUE(Eventually([&] { return saved(Config::kModemPortField, 5) == std::string("COM5\0", 5); }));
  EXPECT_EQ(saved(Config::kEventLogFilterField, 2), std::string("\x05\x01", 2));
  EXPECT_EQ(saved(Config::kPopUpField, 1), std::string("\x01", 1));
  EXPECT_EQ(saved(Config::kDisplayOrderField, 2), std::string("\x45\x23", 2)) << "the low 16 bits";
  EXPECT_EQ(saved(Config::kUpsPortField, 5), std::string("COM4\0", 5));
  const std::optional<Bytes> filter = Ask(2235);
  ASSERT_TRUE(filter);
  EXPECT_EQ(*filter, (Bytes{0x05, 0x01}));
  // The port's number in the group record, every modem action on COM5.
  EXPECT_TRUE(Eventually([this] {
    const std::string group = File("HX5GROUP.DAT");
    return group.size() == CHx5mGroupData::kDataLength && group[CHx5mGroupData::kSerialPortField] == 4;
  }));
  EXPECT_TRUE(Eventually([this] { return File(hx5::files::kAlertModemCustom) == "400,COM5,\"ATDT1\"\n"; }))
      << File(hx5::files::kAlertModemCustom);
}

TEST_F(ControlRequestsTest, TimingsAreTakenByDeviceIndexWithinTheTable) {
  Start();
  CLoadObject* devices = hx5m::GetLoadObject();
  ASSERT_NE(devices, nullptr);
  {
    std::lock_guard<hx5::CriticalSection> lock(hx5m::GetGroupData()->GroupLock());
    for (int slot = 0; slot < 2; ++slot) {
      WriteU16(devices->GetDevice(slot), CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      WriteU16(devices->GetDevice(slot), CLoadObject::kInUseField, 1);
    }
  }
  CLoadObject received;
  received.SetDefaults();
  // Slot 0 holds device 1, slot 1 a device no table can hold.
  WriteU16(received.GetDevice(0), CLoadObject::kIndexField, 1);
  WriteU16(received.GetDevice(0), CLoadObject::kInUseField, 1);
  WriteU16(received.GetDeviceTiming(0), CLoadObject::kShutdownTimeField, 17);
  WriteU16(received.GetDevice(1), CLoadObject::kIndexField, 99);
  WriteU16(received.GetDevice(1), CLoadObject::kInUseField, 1);
  WriteU16(received.GetDeviceTiming(1), CLoadObject::kShutdownTimeField, 99);
  Send(2227, Bytes(received.Data(), received.Data() + CLoadObject::kDataLength));

  EXPECT_EQ(ReadU16(devices->GetDeviceTiming(1), CLoadObject::kShutdownTimeField), 17);
  EXPECT_EQ(ReadU16(devices->GetDeviceTiming(0), CLoadObject::kShutdownTimeField), 0);
  for (int slot = 2; slot < CLoadObject::kMaxDevices; ++slot) {
    ASSERT_EQ(ReadU16(devices->GetDeviceTiming(slot), CLoadObject::kShutdownTimeField), 0) << slot;
  }
}

TEST_F(ControlRequestsTest, AnAssignmentChangeWaitsForTheExclusiveUse) {
  Start();
  CLoadObject* devices = hx5m::GetLoadObject();
  {
    std::lock_guard<hx5::CriticalSection> lock(hx5m::GetGroupData()->GroupLock());
    WriteU16(devices->GetDevice(1), CLoadObject::kIndexField, 1);
    WriteU16(devices->GetDevice(1), CLoadObject::kInUseField, 1);
    WriteU16(devices->GetDevice(1), CLoadObject::kNodeKindField, CLoadObject::kNodeKindMember);
  }
  Bytes moved(devices->Data(), devices->Data() + 33844);
  WriteU16(moved.data() + CLoadObject::kRecordSize, CLoadObject::kSegmentField, 3);

  hx5m::SetExclusiveUse(1, 555, 16);  // a console changes the configuration
  Send(2229, moved);
  EXPECT_EQ(devices->GetDeviceSegment(1), 0) << "changed while another held the configuration";
  hx5m::ReleaseExclusiveUse(1);
  Send(2229, moved);
  EXPECT_EQ(devices->GetDeviceSegment(1), 3);
  EXPECT_TRUE(Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; })) << "the slot stayed taken";
}

TEST_F(ControlRequestsTest, TheAlertManagerIsSwappedWhileAReaderHoldsTheOldOne) {
  const std::string main3 = hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "three");
  temp_.WriteHomeFile(hx5::files::kAlertMainCustomType3, main3);
  Start();
  const std::shared_ptr<CHx5mAlertManager> old = GetLiveAlertManager();
  ASSERT_TRUE(old);
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kRenewAlertManager, 3, 0, 100));
  ASSERT_TRUE(Eventually([] { return GetLiveAlertManager() && GetLiveAlertManager()->GetAlertType() == 3; }));
  ASSERT_TRUE(Ask(2238)) << "the control has done with the swap";
  EXPECT_EQ(old->GetMessageText(400), "alarm") << "the old manager is still whole for its reader";
  EXPECT_EQ(GetLiveAlertManager()->GetMessageText(400), "three");

  // The same type again loads nothing.
  temp_.WriteHomeFile(hx5::files::kAlertMainCustomType3,
                      hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "changed"));
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kRenewAlertManager, 3, 0, 100));
  ASSERT_TRUE(Ask(2238));
  EXPECT_EQ(GetLiveAlertManager()->GetMessageText(400), "three");
  EXPECT_EQ(hx5m::GetServicePhase(), hx5m::kPhaseRunning);
}

TEST_F(ControlRequestsTest, APowerFailureResultIsWrittenOnceEvenWhenTheSegmentRunsAgain) {
  Start();
  for (std::uint16_t stop : {11, 22}) {
    auto result = std::make_unique<StopStartResult>();
    result->segment = 1;
    result->stopSeconds = stop;
    ASSERT_TRUE(control_->PostMessageWithRetry(kStopStartResultMessage, kRunPowerFailure, 0, 100, std::move(result)));
  }
  ASSERT_TRUE(Ask(2238));
  control_->PostQuit(0);
  control_->WaitForEnd();
  control_.reset();
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home() + "SETLOG")) {
    logs += hx5test::ReadFileText(entry.path().string());
  }
  std::size_t entries = 0;
  for (std::size_t at = logs.find("POWERFAILSHUTDOWN"); at != std::string::npos;
       at = logs.find("POWERFAILSHUTDOWN", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << logs;
}

TEST_F(ControlRequestsTest, TheApplicableEventsGoIntoTheGroupRecord) {
  Start();
  std::uint8_t bits[128] = {};
  bits[50] = 0x80;  // event 400
  GetAlarmTables().SetApplicableEventBits(bits);
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kStoreApplicableEvents, 0, 0, 100));
  EXPECT_TRUE(Eventually([this] {
    const std::string group = File("HX5GROUP.DAT");
    return group.size() == CHx5mGroupData::kDataLength &&
           static_cast<std::uint8_t>(group[CHx5mGroupData::kApplicableEventsField + 50]) == 0x80;
  }));
}

TEST_F(ControlRequestsTest, TheScheduleResetHoldsTheScheduleLock) {
  Start();
  CSegmentData* schedule = hx5m::GetSegmentData();
  std::atomic<bool> done{false};
  std::thread reset;
  {
    std::lock_guard<hx5::CriticalSection> lock(schedule->Lock());
    reset = std::thread([&] {
      control_->InitSegmentScheduleData(1);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the reset ran while the schedule was being saved";
  }
  reset.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(schedule->GetPowerFailDelay(0), CSegmentData::kPowerFailNever);
}

}  // namespace
