// The control of a stand-alone PC in the test's process, running on a
// temporary program folder, served with the status monitor's requests as
// its IPC window hands them over (each record with its reply route and
// the sender's privilege): bad requests change nothing, replies carry the
// whole answer, access codes go only to privileged senders, settings are
// stored and saved, and the shared blocks are kept safe for the other
// threads.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
#include "platform/file_store.h"
#include "platform/write_failures.h"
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

// Copies each text to its offset in a zero-filled block. No terminator is written, the zeros
// around a text end it: "COM4" at 0 and "COM5" at 5 in ten bytes give two ended five-byte fields.
// Offset plus length must stay within size, as nothing here checks it.
Bytes WithText(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> texts) {
  Bytes bytes(size, 0);
  for (const auto& [at, text] : texts) std::memcpy(bytes.data() + at, text.data(), text.size());
  return bytes;
}

// Tests put their own files in place first, then call Start, then use Ask or Send. Both post from
// the test's thread and wait for the control's answer, so what a request changed can be looked at
// once they return.
class ControlRequestsTest : public StandaloneControlFixture {
 protected:
  ControlRequestsTest() {
    // Event 400 has the text "alarm" and a modem action on COM2. Later tests tell from these two
    // values whether another manager was loaded and whether the port was replaced.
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
    // The promise is shared with the route because the record can outlive this call: after a
    // timeout a late answer still finds a promise to fill, though nobody waits for it.
    auto reply = std::make_shared<std::promise<Bytes>>();
    std::future<Bytes> replied = reply->get_future();
    record->SetReplyRoute([reply](CIpcData& answer) {
      // The answer is copied here, so the test does not depend on how long the control keeps the
      // record. A second answer to the same request would make set_value throw.
      reply->set_value(Bytes(answer.Data(), answer.Data() + answer.DataLength()));
      return 1;
    });
    // No value means either that the post failed or that no answer came within three seconds. An
    // answer of zero bytes is still a value, so callers must test the optional before the size.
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
    // The control takes its messages in order, so an answer to 2238 shows that the request before
    // it has been dealt with. Work which that request posted to the control in turn may still be
    // waiting behind 2238. A failed assertion here leaves only Send, not the calling test.
    ASSERT_TRUE(Ask(2238));  // answered after the request before it
  }
  // The name is appended as it is, so home() has to end with a separator.
  std::string File(const std::string& name) const { return hx5test::ReadFileText(temp_.home() + name); }

};

TEST_F(ControlRequestsTest, ABadRequestIsRefusedAndChangesNothing) {
  Start();
  const auto before = config_->Snapshot();
  // The sizes are chosen close to the accepted ones: the schedule has 731035 bytes where a whole
  // one has 731036, and ten letters fill both port fields without leaving a zero. The port cases
  // have the right size and fail by their text alone.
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
    // Compared after each request, so that a change is reported under the case that made it.
    EXPECT_EQ(config_->Snapshot(), before);
  }
  const std::string log = temp_.DiagLogText();
  // Each reason has to turn up at least once in the log of the whole run; it is not matched to a
  // particular case.
  for (const char* reason : {"wrong data size", "unterminated text", "refused: a port is COM1 to COM256"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
  }
  // A save may come later than the request that asked for it, so the file is given time to change
  // before it is compared.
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
    // The request is empty, one byte long or seven bytes longer than the answer. For 2235, whose
    // answer has 2 bytes, that is 0, 1 and 9. The size of the reply must not follow any of them.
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
  // With codes that are all zero, a hidden and a shown field would look alike and the comparison
  // below would prove nothing.
  ASSERT_NE(Bytes(record.begin() + from, record.begin() + to), Bytes(to - from, 0)) << "no code to hide";
  for (std::uint32_t code : {2224u, 2230u}) {
    for (bool privileged : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (privileged ? " privileged" : " not privileged"));
      const std::optional<Bytes> reply = Ask(code, {}, privileged);
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->size(), Config::kLength);
      // The reply is compared in three parts: before the codes, after them and the codes
      // themselves. For a sender without privilege the codes are zeroed in place, so the record
      // keeps its length and the fields behind them keep their offsets.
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
  // These four bytes are 0x00012345, lowest byte first. The record's field has two bytes and keeps
  // 0x2345.
  Send(2247, {0x45, 0x23, 0x01, 0x00});
  Send(2239, WithText(10, {{0, "COM4"}, {5, "COM5"}}));
  // Gives an empty text unless the file has its full length, so a file caught halfway through a
  // write just makes Eventually look again.
  const auto saved = [this](std::size_t at, std::size_t size) {
    const std::string file = File("HX5Status.CFG");
    return file.size() == Config::kLength ? file.substr(at, size) : std::string();
  };
  // The ports were sent last, so once COM5 is in the file the settings sent before them must be
  // there too, and the checks below need no waiting of their own. The explicit length of 5 keeps
  // the ending zero in the comparison.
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
    // The group record is another file with a save of its own, so it is waited for separately. The
    // 4 is the number of COM4, the UPS port; the modem's COM5 shows up in the action file instead.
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
    // The device table is shared with the running control, so the test changes it only under the
    // group lock.
    std::lock_guard<hx5::CriticalSection> lock(hx5m::GetGroupData()->GroupLock());
    for (int slot = 0; slot < 2; ++slot) {
      // In the live table device 0 sits in slot 0 and device 1 in slot 1. The table sent below has
      // another order, which is what tells a match by index from a match by slot.
      WriteU16(devices->GetDevice(slot), CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      WriteU16(devices->GetDevice(slot), CLoadObject::kInUseField, 1);
    }
  }
  CLoadObject received;
  received.SetDefaults();
  // Slot 0 holds device 1, slot 1 a device no table can hold.
  WriteU16(received.GetDevice(0), CLoadObject::kIndexField, 1);
  WriteU16(received.GetDevice(0), CLoadObject::kInUseField, 1);
  // Taken by slot, these 17 minutes would end up at device 0; taken by index they go to device 1.
  WriteU16(received.GetDeviceTiming(0), CLoadObject::kShutdownTimeField, 17);
  WriteU16(received.GetDevice(1), CLoadObject::kIndexField, 99);
  WriteU16(received.GetDevice(1), CLoadObject::kInUseField, 1);
  WriteU16(received.GetDeviceTiming(1), CLoadObject::kShutdownTimeField, 99);
  Send(2227, Bytes(received.Data(), received.Data() + CLoadObject::kDataLength));

  EXPECT_EQ(ReadU16(devices->GetDeviceTiming(1), CLoadObject::kShutdownTimeField), 17);
  EXPECT_EQ(ReadU16(devices->GetDeviceTiming(0), CLoadObject::kShutdownTimeField), 0);
  // Device 99 must not leave its timing in any other slot either. The assertion stops at the first
  // wrong slot instead of reporting the whole table.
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
  // The request starts as a copy of the live data, so the segment set next is the only difference
  // it brings.
  Bytes moved(devices->Data(), devices->Data() + 33844);
  // One record size into the data is slot 1, the device prepared above.
  WriteU16(moved.data() + CLoadObject::kRecordSize, CLoadObject::kSegmentField, 3);

  // With slot 1 held by somebody else, the first 2229 must be dropped. The same bytes are sent
  // again after the release, so only the holder can account for the different outcome.
  hx5m::SetExclusiveUse(1, 555, 16);  // a console changes the configuration
  Send(2229, moved);
  EXPECT_EQ(devices->GetDeviceSegment(1), 0) << "changed while another held the configuration";
  hx5m::ReleaseExclusiveUse(1);
  Send(2229, moved);
  EXPECT_EQ(devices->GetDeviceSegment(1), 3);
  // The control takes the slot itself for the change, and a slot it did not give back would shut
  // out later changes. The release may follow a little after the answer, hence the wait.
  EXPECT_TRUE(Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; })) << "the slot stayed taken";
}

TEST_F(ControlRequestsTest, TheAlertManagerIsSwappedWhileAReaderHoldsTheOldOne) {
  // Type 3 gives event 400 the text "three" where the first manager has "alarm", so the text alone
  // tells which manager answered.
  const std::string main3 = hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "three");
  temp_.WriteHomeFile(hx5::files::kAlertMainCustomType3, main3);
  Start();
  // This pointer plays the reader: it shares ownership, so the old manager must live on after the
  // live one has been replaced.
  const std::shared_ptr<CHx5mAlertManager> old = GetLiveAlertManager();
  ASSERT_TRUE(old);
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kRenewAlertManager, 3, 0, 100));
  // Posting does not wait for the swap, so the type is polled, and the pointer is tested before it
  // is used.
  ASSERT_TRUE(Eventually([] { return GetLiveAlertManager() && GetLiveAlertManager()->GetAlertType() == 3; }));
  ASSERT_TRUE(Ask(2238)) << "the control has done with the swap";
  EXPECT_EQ(old->GetMessageText(400), "alarm") << "the old manager is still whole for its reader";
  EXPECT_EQ(GetLiveAlertManager()->GetMessageText(400), "three");

  // The same type again loads nothing.
  temp_.WriteHomeFile(hx5::files::kAlertMainCustomType3,
                      hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "changed"));
  // Nothing visible changes when the type stays the same, so there is nothing to poll for. The
  // answer to 2238 shows that the message was handled, and "three" instead of "changed" shows that
  // the file was not read again.
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kRenewAlertManager, 3, 0, 100));
  ASSERT_TRUE(Ask(2238));
  EXPECT_EQ(GetLiveAlertManager()->GetMessageText(400), "three");
  EXPECT_EQ(hx5m::GetServicePhase(), hx5m::kPhaseRunning);
}

TEST_F(ControlRequestsTest, APowerFailureResultIsWrittenOnceEvenWhenTheSegmentRunsAgain) {
  Start();
  // Two results for the same segment, told apart by 11 and 22 stop seconds. Each must give one log
  // entry: one in total would mean the second run was lost, more than two that a result was
  // written twice.
  for (std::uint16_t stop : {11, 22}) {
    auto result = std::make_unique<StopStartResult>();
    result->segment = 1;
    result->stopSeconds = stop;
    // The result moves into the message, so it belongs to the control from here on.
    ASSERT_TRUE(control_->PostMessageWithRetry(kStopStartResultMessage, kRunPowerFailure, 0, 100, std::move(result)));
  }
  ASSERT_TRUE(Ask(2238));
  // The control is ended and waited for before the logs are read, so no entry can be added while
  // they are counted.
  control_->PostQuit(0);
  control_->WaitForEnd();
  control_.reset();
  std::string logs;
  // The files of the folder are joined together, so the count does not depend on their names or on
  // how the entries are spread over them.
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
  // Bits count from the top of each byte: 400 / 8 is byte 50 with remainder 0, which is the
  // highest bit, 0x80.
  bits[50] = 0x80;  // event 400
  GetAlarmTables().SetApplicableEventBits(bits);
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kStoreApplicableEvents, 0, 0, 100));
  EXPECT_TRUE(Eventually([this] {
    // The byte is cast before it is compared because char may be signed: 0x80 would then read as
    // -128 and never equal 128.
    const std::string group = File("HX5GROUP.DAT");
    return group.size() == CHx5mGroupData::kDataLength &&
           static_cast<std::uint8_t>(group[CHx5mGroupData::kApplicableEventsField + 50]) == 0x80;
  }));
}

TEST_F(ControlRequestsTest, TheScheduleResetHoldsTheScheduleLock) {
  Start();
  CSegmentData* schedule = hx5m::GetSegmentData();
  std::atomic<bool> done{false};
  // Declared outside the block because the join has to come after the lock is released. Joining
  // while the lock is held would wait forever for a reset that waits for the lock.
  std::thread reset;
  {
    std::lock_guard<hx5::CriticalSection> lock(schedule->Lock());
    reset = std::thread([&] {
      control_->InitSegmentScheduleData(1);
      done = true;
    });
    // Gives the thread time to reach the lock. A reset that did not take it would be done by then
    // and fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the reset ran while the schedule was being saved";
  }
  reset.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(schedule->GetPowerFailDelay(0), CSegmentData::kPowerFailNever);
}

}  // namespace

// ---- a full disk

namespace {

// Every write of a file whose path ends in name fails with the error set,
// as a full disk makes it fail; 0 lets it through.
class FailingWrites {
 public:
  // The installed function keeps a pointer to this object, so the object must stay where it is
  // until the destructor takes the function out again. The size is compared first, since a path
  // shorter than the name would make the subtraction wrap round.
  explicit FailingWrites(std::string name) : name_(std::move(name)) {
    hx5::filestore::SetWriteFault([this](const std::string& path) {
      return path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0
                 ? error_.load()
                 : 0;
    });
  }
  ~FailingWrites() { hx5::filestore::SetWriteFault(nullptr); }
  void Fail(int error) { error_ = error; }

 private:
  std::string name_;
  // Atomic because the test sets it while the control's thread may be writing a file and reading
  // it.
  std::atomic<int> error_{0};
};

// Moves on by one character after a find, so overlapping finds count as well: "aa" is in "aaa"
// twice. The part must not be empty, as an empty one is found at every position.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

class ControlFullDiskTest : public ControlRequestsTest {
 protected:
  // Write failures are remembered outside the fixture, so those of an earlier test in the same
  // process are dropped. Otherwise they could change what is logged for the first failure here.
  ControlFullDiskTest() { hx5::filestore::ForgetWriteFailures(); }

  // Device 1 in slot 1 gets the timing shutdownMinutes through request 2227.
  void SendTiming(std::uint16_t shutdownMinutes) {
    CLoadObject received;
    received.SetDefaults();
    // The sent table has device 1 in slot 0 and the control matches by index, so PutDevices must
    // have entered device 1 in the live table before.
    WriteU16(received.GetDevice(0), CLoadObject::kIndexField, 1);
    WriteU16(received.GetDevice(0), CLoadObject::kInUseField, 1);
    WriteU16(received.GetDeviceTiming(0), CLoadObject::kShutdownTimeField, shutdownMinutes);
    Send(2227, Bytes(received.Data(), received.Data() + CLoadObject::kDataLength));
  }
  void PutDevices() {
    CLoadObject* devices = hx5m::GetLoadObject();
    ASSERT_NE(devices, nullptr);
    std::lock_guard<hx5::CriticalSection> lock(hx5m::GetGroupData()->GroupLock());
    for (int slot = 0; slot < 2; ++slot) {
      WriteU16(devices->GetDevice(slot), CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      WriteU16(devices->GetDevice(slot), CLoadObject::kInUseField, 1);
    }
    // The offset is taken from the live table in memory and used on the file, which works because
    // the file holds the table in the same layout.
    timingAt_ = static_cast<std::size_t>(devices->GetDeviceTiming(1) - devices->Data()) +
                CLoadObject::kShutdownTimeField;
  }
  // The timing of device 1 in HX5OBJ.DAT.
  std::uint16_t SavedTiming() const {
    const std::string file = File(hx5::files::kDeviceTable);
    // A missing or short file gives 0xFFFF, which is none of the timings used here (5, 17 and 18),
    // so it cannot pass for a saved one.
    if (file.size() < timingAt_ + 2) return 0xFFFF;
    return ReadU16(reinterpret_cast<const std::uint8_t*>(file.data()), timingAt_);
  }

  // Set by PutDevices. Before that, SavedTiming would read the first two bytes of the file.
  std::size_t timingAt_ = 0;
};

// The error is what the failing write reports, and the cause is the text the log must give for it.
struct FullDiskCase {
  const char* name;
  int error;
  const char* cause;
  std::uint32_t then;  // posted once the disk takes writes again
};

class ControlFullDiskRecoveryTest : public ControlFullDiskTest, public testing::WithParamInterface<FullDiskCase> {};

// A change made while the disk is full lives on in memory and reaches
// the file by whichever comes first once the disk takes it again: the
// next save of another block or the retry timer's tick (the ordered stop
// below). The cause is logged once for the whole run of failures.
TEST_P(ControlFullDiskRecoveryTest, AChangeThatCannotBeWrittenReachesTheFileOnceTheDiskTakesItAgain) {
  const FullDiskCase& c = GetParam();
  Start();
  PutDevices();
  SendTiming(5);
  // A first good save puts a known 5 in the file; without it, an unchanged file could not be told
  // from one never written.
  ASSERT_TRUE(Eventually([this] { return SavedTiming() == 5; }));
  // Counted before anything fails, so the retry timer shows as one more and its end as a return to
  // this number.
  const std::size_t timers = control_->TimerCount();

  FailingWrites disk(hx5::files::kDeviceTable);
  disk.Fail(c.error);
  SendTiming(17);
  SendTiming(18);  // a second failed write logs nothing new
  // Send has already waited for one answer, but the save is posted by 2227 itself and may stand
  // behind that one. This second answer comes after it.
  ASSERT_TRUE(Ask(2238));  // after the save that 2227 asked for
  EXPECT_EQ(SavedTiming(), 5) << "the file keeps its last whole state";
  EXPECT_EQ(control_->TimerCount(), timers + 1) << "a retry timer while the write is pending";
  // A reread must not bring back the file's older timing.
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kReloadDataBlocks, 0, 0, 100));
  ASSERT_TRUE(Ask(2238));
  // Memory must still have 18, the newer of the two unwritten timings. With the 5 from the file
  // back in memory, the change would be gone before the disk took writes again.
  EXPECT_EQ(ReadU16(hx5m::GetLoadObject()->GetDeviceTiming(1), CLoadObject::kShutdownTimeField), 18);

  disk.Fail(0);
  // Saving the configuration writes a different file, and its success must bring the pending table
  // along. In the other case the timer's message is posted directly, so the test does not wait for
  // the timer to run out.
  ASSERT_TRUE(control_->PostMessageWithRetry(c.then, 0, 0, 100));
  EXPECT_TRUE(Eventually([this] { return SavedTiming() == 18; })) << temp_.DiagLogText();
  EXPECT_TRUE(Eventually([&] { return control_->TimerCount() == timers; })) << "the retry timer ends";
  const std::string log = temp_.DiagLogText();
  // Two writes failed but one line is expected. The cause is also counted without the file name,
  // which shows that no other line repeated it.
  EXPECT_EQ(Count(log, std::string(hx5::files::kDeviceTable) + ": cannot be written: " + c.cause), 1u) << log;
  EXPECT_EQ(Count(log, c.cause), 1u) << log;
  EXPECT_EQ(Count(log, std::string(hx5::files::kDeviceTable) + ": written again after"), 1u) << log;
  EXPECT_EQ(Count(log, "the device table could not be written; its change is kept in memory"), 1u) << log;
}

// The case names become part of the test names, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(
    ByWhatComesFirst, ControlFullDiskRecoveryTest,
    testing::Values(FullDiskCase{"NextSaveOfAnotherBlock", ENOSPC, "no space left on device", msg::kSaveConfig},
                    FullDiskCase{"RetryTimer", EIO, "input/output error", msg::kRetryPendingWrites}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });

// Ends the child process at once with code 1, without destructors that would have to stop a
// running control. The text and the log go to the error output, where the death test picks them up
// for its report.
[[noreturn]] void FailStop(const std::string& what, const std::string& log) {
  std::fprintf(stderr, "%s\n%s\n", what.c_str(), log.c_str());
  std::_Exit(1);
}

// The ordered stop writes a pending change when the disk takes it again;
// with the disk still full the file keeps what was written before, and
// the log says what is lost. The end of the control is once per process,
// so each case runs in a child process of its own.
TEST_F(ControlFullDiskTest, TheOrderedStopWritesAPendingChangeOrLogsItsLoss) {
  // In this style the child starts the test program afresh and runs this test up to its own case,
  // instead of being forked from a process that may have threads. It has to be set before the
  // first EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    bool freedBeforeStop;
    std::uint16_t saved;
    const char* logged;
  };
  const Case cases[] = {
      {"space freed before the stop", true, 17, "HX5OBJ.DAT: written again after"},
      {"the disk still full at the stop", false, 5, "the device table could not be written before the stop"},
  };
  for (const Case& c : cases) {
    // Runs in the child only, so the parent never starts a control. A failed expectation in the
    // child would not reach the parent, which is why the steps are checked with if and FailStop.
    const auto run = [&] {
      Start();
      PutDevices();
      SendTiming(5);
      if (!Eventually([this] { return SavedTiming() == 5; })) FailStop("not saved at first", temp_.DiagLogText());
      FailingWrites disk(hx5::files::kDeviceTable);
      disk.Fail(ENOSPC);
      SendTiming(17);
      // The answer comes after the failed save, and the file still has 5, so the change to 17 is
      // really pending when the stop is posted.
      if (!Ask(2238) || SavedTiming() != 5) FailStop("written on a full disk", temp_.DiagLogText());
      if (c.freedBeforeStop) disk.Fail(0);
      if (!control_->PostMessageWithRetry(msg::kStop, 0, 0, 100)) FailStop("no stop", "");
      // The stop runs on the control's thread, so the log line is waited for before the file is
      // looked at. By then the last attempt to write has been decided: 17 if the space was freed,
      // 5 if not.
      if (!Eventually([&] { return temp_.DiagLogText().find(c.logged) != std::string::npos; })) {
        FailStop(std::string("not logged: ") + c.logged, temp_.DiagLogText());
      }
      if (SavedTiming() != c.saved) FailStop("the file holds " + std::to_string(SavedTiming()), temp_.DiagLogText());
      // Reached only when the checks above have passed, so code 0 stands for success. Leaving this
      // way also keeps the write fault in place to the end, as the destructor of disk does not
      // run.
      std::_Exit(0);
    };
    // The empty pattern matches whatever the child printed, so only the exit code decides.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "") << c.what;
  }
}
