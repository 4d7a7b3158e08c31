// The shutdown commands (29, 30, 31) at the control, over a real socket:
// what a console (or, on a member, its controller) is answered, and what
// each answer leaves behind: the shutdown history, the stop request to the
// UPS link, the command kept for the member managers and the settings-log
// entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/bodies/shutdown_request_bodies.h"
#include "agent/members/manager_table.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/set_log.h"
#include "agent/state/shared_records.h"
#include "agent/state/stop_start_result.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/access_code_guard.h"
#include "common/records/access_code_text.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/thread_messages.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/shutdown_history_reader.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::TelegramDraft;
using hx5test::TelegramHost;
using hx5test::TelegramHostOptions;
using hx5test::TelegramPeer;

// A test starts a TelegramHost on a prepared data directory, sends it shutdown commands from a
// scripted peer and checks both the answer and the traces it leaves. The test's own thread takes
// the place of the UPS link, so the stop requests land in its message queue, where StopRequest()
// finds them. What the members and the UPS would report is posted to the control by hand, which
// completes the settings-log entry. Segment state, the shutdown flag and the kept commands are
// shared by the whole process, so they are reset around each test, and a console must sign on
// before its commands are sent.
constexpr std::uint32_t kLinkStopPermanent = 1041;
constexpr std::size_t kSegmentInUseField = 2;
constexpr std::uint8_t kContactSignals = 10;

// The filler runs from 1 to 250 and starts again, so no filler byte is 0 and a lost or shifted
// byte shows in a comparison. The scrambled access code then overwrites the front, which means n
// must be at least the size of that record.
std::vector<std::uint8_t> Payload(std::size_t n, const std::string& code) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 250);
  const auto record = ScrambledAccessCodeRecord(code);
  std::memcpy(bytes.data(), record.data(), record.size());
  return bytes;
}

// The constructor clears state that another test in the same process may have left, and the
// destructor clears it again for the next one. Without this a shutdown taken in one test would
// make the following test's command fail with 3.
class MemberShutdownRequestsTest : public testing::Test {
 protected:
  MemberShutdownRequestsTest() {
    self_ = hx5::CurrentThreadId();
    // The queue is opened before a host exists, so it is ready when StartHost() names this thread
    // as the link's.
    hx5::OpenMessageQueue(self_);
    hx5m::InitSegmentState();
    hx5m::SetShutdownStarted(false);
    hx5m::ForgetMemberCommands();
    hx5m::AccessCodeGuard().Clear();
    // The access-code check of the commands, as the service registers it.
    hx5m::RegisterMemberCommandBodies();
  }
  ~MemberShutdownRequestsTest() override {
    // The host goes first, so that the state below is reset only once nothing of it is running.
    // The link's thread id is withdrawn before the queue behind it is closed.
    host_.reset();
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    hx5m::SetUpsLinkUp(false);
    hx5m::SetShutdownStarted(false);
    hx5m::InitSegmentState();
    hx5m::ForgetMemberCommands();
    hx5::CloseMessageQueue(self_);
  }

  // The PC's device table: its own device (timing record 0 with a long
  // application-end time, so the PC never gets as far as its shutdown
  // here) and a member on the whole UPS.
  void WriteDeviceTable() {
    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0, .address = "127.0.0.2"});
    image.SetDevice(1, {.index = 1, .type = 13, .kind = 13, .segment = 0, .address = "127.0.0.21"});
    // The 600 and the 10 come back as the last two numbers of the history lines the tests expect.
    for (std::uint16_t i = 0; i < 4; ++i) image.SetTiming(i, {.index = i, .appTerm = 600, .delay = 10});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
    // One load segment in use: the whole UPS.
    ResetSystemInfoCache();
    CSegmentData segments;
    hx5::fields::WriteU16(segments.GetSegment(0), kSegmentInUseField, 1);
    ASSERT_TRUE(segments.WriteFile());
  }

  void StartHost(TelegramHostOptions options) {
    options.shutdown.pcDownPauseMs = 0;
    // An empty function takes the place of running a command, so an accepted shutdown runs no
    // command on the machine that runs the test.
    options.shutdown.runCommand = [](const std::string&) {};
    host_ = std::make_unique<TelegramHost>(temp_, std::move(options));
    ASSERT_TRUE(host_->Start()) << temp_.DiagLogText();
    // The test's thread plays the UPS link.
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, self_);
  }

  // Two steps, each of which must be answered with 0: the announcement (111), then the access-code
  // check (123).
  void SignOn(TelegramPeer& console) {
    TelegramDraft announce{.id = 111, .addressee = host_->address(), .payload = std::vector<std::uint8_t>(160, 1)};
    const auto announced = console.Ask(host_->address(), host_->port(), announce);
    ASSERT_TRUE(announced);
    ASSERT_EQ(announced->result(), 0);
    std::vector<std::uint8_t> check(104, 2);
    const auto record = ScrambledAccessCodeRecord("ups");
    // In the check the access code lies at offset 54 of the 104 bytes, whereas the shutdown
    // commands carry it at the front.
    std::memcpy(check.data() + 54, record.data(), record.size());
    const auto checked =
        console.Ask(host_->address(), host_->port(), {.id = 123, .addressee = host_->address(), .payload = check});
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->result(), 0);
  }

  // The answer to the command, or 0xFE without one.
  int Command(TelegramPeer& from, TelegramDraft draft) {
    // Whatever addressee the draft names is replaced by the host's address, so callers can leave
    // it out.
    draft.addressee = host_->address();
    const auto reply = from.Ask(host_->address(), host_->port(), draft, 10000);
    return reply ? reply->result() : 0xFE;
  }

  // The block of the next stop request that reached the link, within waitMs.
  std::optional<std::vector<std::uint8_t>> StopRequest(std::uint32_t message, std::uint32_t waitMs) {
    hx5::ThreadMessage got;
    const auto deadline = hx5::GetTickCount() + waitMs;
    // The signed difference keeps working when the tick counter wraps: with a deadline of 0x10 and
    // a count of 0xFFFFFFF0 it is 32, so the wait goes on, where a plain comparison would end it.
    while (static_cast<std::int32_t>(deadline - hx5::GetTickCount()) > 0) {
      if (!hx5::PeekMessage(got, 100)) continue;
      // Messages with another number are passed over, not kept for later, so a test has to ask for
      // its requests in the order they arrive. A match without a block ends the wait with no
      // value.
      if (got.message != message) continue;
      const auto block = got.object.Take<std::vector<std::uint8_t>>();
      return block ? std::optional(*block) : std::nullopt;
    }
    return std::nullopt;
  }

  // Changes the running host's configuration and the shared link flag together; a command's answer
  // depends on both.
  void SetCommunication(std::uint8_t type, bool linkUp) {
    host_->config().SetU8(CHx5mConfigData::kCommunicationTypeField, type);
    hx5m::SetUpsLinkUp(linkUp);
  }

  std::vector<std::string> History() const { return hx5test::ReadShutdownHistory(temp_.home()); }
  std::string SettingsLog() const {
    std::string text;
    // The error code keeps a missing SETLOG directory from throwing: the loop then has nothing to
    // visit and the text is empty. The tests use that to wait for the first entry and to show that
    // a member writes none.
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(temp_.home() + "SETLOG", ignored)) {
      if (file.path().filename().string().find("SDR.log") != std::string::npos) {
        text += hx5test::ReadFileText(file.path().string());
      }
    }
    return text;
  }

  hx5test::TempRoot temp_;
  hx5::ThreadId self_ = 0;
  std::unique_ptr<TelegramHost> host_;
};

// The cases run in order against one host and build on each other. Once the right code has been
// accepted, the rows after it are refused with 3 because a shutdown is already under way.
TEST_F(MemberShutdownRequestsTest, AControllerAnswersEachCommandAsItsStateAllows) {
  WriteDeviceTable();
  StartHost({.port = 3181});
  TelegramPeer console("127.0.0.1");
  SignOn(console);
  // The start-up took the silent member for one out of operation; here it
  // runs, so the settings-log entry waits for its answer.
  {
    CLoadObject* devices = hx5m::GetLoadObject();
    ASSERT_NE(devices, nullptr);
    // The running host shares this table, so the write is made under the group lock; the block
    // ends, and the lock with it, before the first command is sent.
    std::lock_guard lock(hx5m::GetGroupData()->GroupLock());
    hx5::fields::WriteU16(devices->GetDevice(1), CLoadObject::kStateField, 0);
  }

  struct Case {
    const char* what;
    std::uint8_t id;
    const char* code;
    int communication;  // 0: none, 1: XCP with its link down, 2: XCP and up, 3: contact signals
    int answer;
    std::size_t historyLines;
  };
  // The first row needs the configuration as the host started it, so it has to come before any row
  // that sets a link type. The first three rows carry the right code and are refused with 1 or 7
  // for the link alone; the wrong code gives 8 only once the link is up.
  const Case cases[] = {
      {"no serial UPS link", 31, "ups", 0, 1, 0},
      {"contact signals", 30, "ups", 3, 1, 0},
      {"the link is down", 31, "ups", 1, 7, 0},
      {"a wrong access code", 31, "upx", 2, 8, 0},
      {"the right code", 31, "ups", 2, 0, 1},
      {"a second shutdown", 31, "ups", 2, 3, 1},
      {"a reboot after it", 29, "ups", 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.communication == 3) SetCommunication(kContactSignals, true);
    if (c.communication == 1 || c.communication == 2) SetCommunication(CHx5mConfigData::kXcpLink, c.communication == 2);
    // Command 31 is sent with 52 bytes, 29 and 30 with two more.
    const std::size_t size = c.id == 31 ? 52 : 54;
    EXPECT_EQ(Command(console, {.id = c.id, .payload = Payload(size, c.code)}), c.answer) << temp_.DiagLogText();
    EXPECT_EQ(History().size(), c.historyLines);
    if (c.answer != 0) {
      // After the accepted shutdown a kept command 31 is expected, so its absence is checked only
      // while the history is still empty.
      if (c.historyLines == 0) {
        EXPECT_FALSE(hx5m::KeptMemberCommand(31)) << "nothing is kept for the members";
      }
      continue;
    }
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(hx5test::WithoutTime(history[0]), "Shutdown  Shutdown(Shutdown/Reboot) 0, 0, 600, 10");
    EXPECT_TRUE(hx5m::IsSegmentDecided(0));

    std::vector<std::uint8_t> block = Payload(52, c.code);
    // The 52 bytes sent are passed on as 54: two zero bytes follow the block, both in the request
    // to the link and in the command kept for the members.
    block.resize(54, 0);
    const auto request = StopRequest(kLinkStopPermanent, 5000);
    ASSERT_TRUE(request) << "no stop request reached the UPS link";
    EXPECT_EQ(*request, block);
    const auto kept = hx5m::KeptMemberCommand(31);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::vector<std::uint8_t>(kept->begin(), kept->end()), block);
  }
  // Only 31 was accepted in this run. A 29 kept here would mean that a refused command had been
  // stored for the members.
  EXPECT_FALSE(hx5m::KeptMemberCommand(29)) << "the refused reboot is not passed on";

  // The member refuses (8); with the UPS's result the entry is written.
  ASSERT_TRUE(hx5m::PostToControl(2540, 1, CHx5mSetLog::AnswerState(8)));
  // The entry needs two things: the member's answer, posted above for device 1 with code 8, and
  // the UPS's result. The 60 seconds set here appear as "STOP   60Sec", and the start time, which
  // is not set, as 0.
  auto result = std::make_unique<StopStartResult>();
  result->stopSeconds = 60;
  ASSERT_TRUE(hx5m::PostToControl(2542, kRunPermanentShutdown, 0, std::move(result)));
  ASSERT_TRUE(hx5test::Eventually([&] { return !SettingsLog().empty(); })) << temp_.DiagLogText();
  const std::string entry = SettingsLog();
  EXPECT_NE(entry.find(" PERMSHUTDOWN (STOP   60Sec:OK START    0Sec:OK)\n"), std::string::npos) << entry;
  // The member is listed by its address from the device table, with its refusal code in brackets.
  EXPECT_NE(entry.find("  127.0.0.21         通知失敗(8)\n"), std::string::npos) << entry;
}

// A reboot (29) and a timer shutdown (30) taken from a signed-on console:
// each with its own history line, UPS stop request (the block with the
// word after it), command kept for the members and settings-log entry.
TEST_F(MemberShutdownRequestsTest, AControllerTakesARebootAndATimerShutdown) {
  struct Case {
    std::uint8_t id;
    std::uint16_t port;
    std::uint32_t linkRequest;
    const char* history;
    std::uint32_t memberAnswer;  // the control's message for a member's answer
    int runKind;
    const char* entry;
  };
  // Each command has its own number on both paths: 29 reaches the link as 1039 and its member
  // answers come as 2538, and 30 uses 1040 and 2539. The hosts get different ports as well.
  const Case cases[] = {
      {29, 3183, 1039, "Reboot(Shutdown/Reboot) 0, 0, 600, 10", 2538, kRunShortShutdown,
       " SHORTSHUTDOWN (STOP   60Sec:OK"},
      {30, 3184, 1040, "Timer Shutdown(Shutdown/Reboot) 0, 0, 600, 10", 2539, kRunLongShutdown,
       " LONGSHUTDOWN (STOP   60Sec:OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    // The old host is dropped before the shared state is reset. Without the reset the second
    // command would be refused with 3, since the first case leaves the shutdown flag and the
    // decided segment behind.
    host_.reset();
    hx5m::SetShutdownStarted(false);
    hx5m::InitSegmentState();
    hx5m::ForgetMemberCommands();
    WriteDeviceTable();
    StartHost({.port = c.port});
    SetCommunication(CHx5mConfigData::kXcpLink, true);
    TelegramPeer console("127.0.0.1");
    SignOn(console);
    {
      CLoadObject* devices = hx5m::GetLoadObject();
      ASSERT_NE(devices, nullptr);
      std::lock_guard lock(hx5m::GetGroupData()->GroupLock());
      hx5::fields::WriteU16(devices->GetDevice(1), CLoadObject::kStateField, 0);
    }
    // Both cases use the same data directory, so the first one's line is still in the history when
    // the second starts. Counting from here makes the check one new line, not one line in all.
    const std::size_t before = History().size();

    // These commands are sent at their full 54 bytes, so the request and the kept command must
    // equal the payload with nothing added.
    const std::vector<std::uint8_t> payload = Payload(54, "ups");
    EXPECT_EQ(Command(console, {.id = c.id, .payload = payload}), 0) << temp_.DiagLogText();
    const auto history = History();
    ASSERT_EQ(history.size(), before + 1);
    EXPECT_EQ(hx5test::WithoutTime(history.back()), std::string("Shutdown  ") + c.history);
    EXPECT_TRUE(hx5m::IsSegmentDecided(0));
    EXPECT_TRUE(hx5m::IsShutdownStarted());
    const auto request = StopRequest(c.linkRequest, 5000);
    ASSERT_TRUE(request) << "no stop request reached the UPS link";
    EXPECT_EQ(*request, payload) << "the block and the word after it";
    const auto kept = hx5m::KeptMemberCommand(c.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::vector<std::uint8_t>(kept->begin(), kept->end()), payload);
    // The same block with the same right code is now refused, so the 3 comes from the shutdown
    // already started and not from the code.
    EXPECT_EQ(Command(console, {.id = c.id, .payload = payload}), 3) << "one shutdown per run";

    ASSERT_TRUE(hx5m::PostToControl(c.memberAnswer, 1, CHx5mSetLog::AnswerState(0)));
    auto result = std::make_unique<StopStartResult>();
    result->stopSeconds = 60;
    ASSERT_TRUE(hx5m::PostToControl(2542, c.runKind, 0, std::move(result)));
    // The wait looks for this case's own text, because the log already holds the first case's
    // entry when the second runs and would not be empty.
    ASSERT_TRUE(hx5test::Eventually([&] { return SettingsLog().find(c.entry) != std::string::npos; }))
        << SettingsLog() << temp_.DiagLogText();
  }
}

TEST_F(MemberShutdownRequestsTest, AMemberShutsDownForTheControllerThatSentTheCommand) {
  TelegramHostOptions options{.role = CHx5mConfigData::kMember, .ownAddress = "127.0.0.3", .port = 3182,
                              .controllers = {"127.0.0.7", "127.0.0.8", "127.0.0.2"}};
  StartHost(std::move(options));
  const auto record = ScrambledAccessCodeRecord("ups");
  host_->config().SetAccessCodeRecord(2, record.data());
  TelegramPeer controller("127.0.0.2");
  // Sends command 31 in the controller's name, with its address as the sender. Only the code
  // differs between the two calls.
  const auto fromController = [](const char* code) {
    return TelegramDraft{.id = 31, .senderKind = 0x11, .addresseeKind = 0x13, .sender = "127.0.0.2",
                         .payload = Payload(52, code)};
  };

  // The wrong code comes first: it must leave no history and must not start a shutdown, or the
  // right code after it would not get 0. No link type is set in this test, so a member's answer
  // does not wait on a UPS link of its own.
  EXPECT_EQ(Command(controller, fromController("upx")), 8);
  EXPECT_TRUE(History().empty());
  EXPECT_EQ(Command(controller, fromController("ups")), 0) << temp_.DiagLogText();
  const auto history = History();
  ASSERT_EQ(history.size(), 1u);
  // The line names the controller that sent the command, where the history on the controller has
  // no address in that place.
  EXPECT_NE(history[0].find(" 127.0.0.2 Shutdown(Shutdown/Reboot) "), std::string::npos) << history[0];
  EXPECT_TRUE(hx5m::IsSegmentDecided(2));
  // The host is taken down before the log is read, so an entry written as late as its end would
  // still be found.
  host_.reset();
  EXPECT_EQ(SettingsLog(), "") << "a member keeps no settings log";
}

}  // namespace
