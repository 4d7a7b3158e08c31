// The self-test sequence on its own thread, with a fake UPS link (power
// state, start of the battery test) and the fake socket thread: what it
// answers to 164 and 216, which notices go to which manager, and what
// lands in the self-test log.
#include "agent/manager_sequences/self_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/records/self_test_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using seqtest::FakeSocketThread;
using seqtest::SentRecord;
using Config = CHx5mConfigData;
using Entry = std::pair<std::uint16_t, std::uint16_t>;   // kind, result
using Notice = std::pair<std::uint16_t, std::uint16_t>;  // result, kind

// Neither address is a prefix of the other. NoticesTo depends on that, because it tells the
// managers apart by the start of the destination key.
constexpr char kConsoleAddress[] = "127.0.0.7";
constexpr char kMonitorAddress[] = "127.0.0.9";
constexpr std::uint16_t kConsole = 18;
constexpr std::uint16_t kMonitor = 49;
// Settle counts the records with this id, so it must not be an id the sequence sends itself.
// Otherwise the wait could end before the marker has come through.
constexpr std::uint8_t kMarkerId = 250;

// The sequence with a way to run code on its thread after what is queued.
class SelfTestUnderTest : public CHx5mSeqSelfTest {
 public:
  // OnThreadMessage takes this number before the base class sees it, so it must stay clear of the
  // messages the sequence handles.
  static constexpr std::uint32_t kCall = 1099;
  using CHx5mSeqSelfTest::CHx5mSeqSelfTest;

  // Returns false when the post fails or the task is not done within five seconds. The future is
  // taken first because the task then moves into the message and is out of reach here.
  bool Call(std::function<void()> f) {
    auto task = std::make_unique<std::packaged_task<void()>>(std::move(f));
    std::future<void> done = task->get_future();
    if (!PostMessageWithRetry(kCall, 0, 0, 100, std::move(task))) return false;
    return done.wait_for(5s) == std::future_status::ready;
  }
  // What the sequence posts itself while it handles a message runs too.
  void Settle() {
    // One call waits only for what was queued ahead of it. A message posted by a handler can land
    // behind the first call but ahead of the second, so four rounds cover a chain of three
    // follow-up messages.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Call([] {}));
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    if (message.message == kCall) {
      if (auto task = message.object.Take<std::packaged_task<void()>>()) (*task)();
      return;
    }
    CHx5mSeqSelfTest::OnThreadMessage(message);
  }
};

// A test sets the power state and any log file first, calls Start, then drives the sequence with
// Request and Post. An ASSERT inside these helpers leaves only the helper, so the test body still
// goes on after it fails.
class SelfTestSequence : public testing::Test {
 protected:
  void SetUp() override {
    // The program folder is this test's.
    ResetSystemInfoCache();
    config_ = std::make_unique<Config>();
    config_->SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, kConsoleAddress);
    config_->SetU16(Config::kConsolePortField, 3901);
    config_->SetU8(Config::kConsoleLinkField, 1);
    // The same kind that Request puts into the monitor's source header, so the sender matches the
    // manager configured here.
    config_->SetU16(Config::kManagerNodeKindField, kMonitor);
    config_->SetManagerAddress(0, kMonitorAddress);
    config_->SetManagerPort(0, 3902);
    config_->SetU8(Config::kDomainMonitorRegisteredField, 1);
    // Only a raw pointer is handed over and config_ stays the owner, which is why TearDown sets it
    // back to null before the fixture is destroyed.
    hx5m::SetConfigData(config_.get());
    ASSERT_TRUE(socket_.CreateThread());
    hx5m::RegisterTelegramSender(&socket_);
  }

  // The order matters: the sequence sends through the socket thread and uses the config, so it
  // ends first. Then the sender is unregistered, and only after that does its thread stop. The
  // sequence is null if SetUp failed or Start was not reached.
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5m::UnregisterTelegramSender(&socket_);
    socket_.PostQuit(0);
    socket_.WaitForEnd();
    hx5m::SetConfigData(nullptr);
    ResetSystemInfoCache();
  }

  // The services capture the fixture and read its atomics, so a test can choose the reading
  // without a real UPS. The closing Settle lets the sequence finish its start-up work before the
  // first event is posted.
  void Start() {
    CHx5mSelfTestServices services;
    services.powerState = [this] {
      hx5::ups::UpsPowerState reading;
      reading.state = powerState_.load();
      reading.unknown = unknown_.load();
      return reading;
    };
    // True only says that the start was passed on. The UPS's own answer is a separate kStartAnswer
    // message, which the test posts when it wants one.
    services.startBatteryTest = [this] {
      ++startsAsked_;
      return true;
    };
    sequence_ = std::make_unique<SelfTestUnderTest>(0, std::move(services));
    ASSERT_TRUE(sequence_->CreateThread());
    sequence_->Settle();
  }

  // A test the service was running when it ended last time.
  static void WriteRunningTest() {
    // Result 5 in the last entry is what the sequence finds as a test still open. It has to be on
    // disk before Start, and it then leads to an entry of kind 7.
    CHx5mSelfTestData log;
    log.AddEntry({1000, 5, CHx5mSeqSelfTest::kKindEnded, 2});
    ASSERT_TRUE(log.WriteFile());
  }

  // The sequence has handled what it was sent, and the socket has taken
  // what the sequence sent: a marker behind it has come through.
  void Settle() {
    sequence_->Settle();
    // Counted before the post, so that markers from earlier calls do not satisfy the wait.
    const std::size_t before = SentOf(kMarkerId).size();
    ASSERT_TRUE(hx5m::PostToTelegramSender(std::make_unique<seqtest::TestTelegram>(kMarkerId)));
    ASSERT_TRUE(hx5test::Eventually([&] { return SentOf(kMarkerId).size() > before; }));
  }

  void Post(std::uint32_t message, std::uint64_t wParam = 0) {
    ASSERT_TRUE(sequence_->PostMessageWithRetry(message, wParam, 0, 100));
    Settle();
  }

  // Builds the telegram as if it had come off the network and hands it straight to the sequence.
  // It does not pass through the socket thread, so SentOf finds replies only. Any kind other than
  // kConsole gets the monitor's address.
  void Request(std::uint8_t id, std::uint16_t senderKind) {
    CHx5mTelegramGeneric received(id);
    received.SetSourceHeader(senderKind == kConsole ? kConsoleAddress : kMonitorAddress, 3900, senderKind,
                             senderKind == kConsole ? kConsoleAddress : kMonitorAddress);
    std::unique_ptr<CHx5mTelegram> telegram = CHx5mTelegramOfId::FromReceived(received);
    ASSERT_TRUE(telegram);
    ASSERT_TRUE(sequence_->PostMessageWithRetry(CHx5mSeqBase::kRequestReceived, 0, 0, 100, std::move(telegram)));
    Settle();
  }

  std::vector<SentRecord> SentOf(std::uint8_t id) {
    std::vector<SentRecord> of;
    for (SentRecord& sent : socket_.Sent()) {
      if (sent.id == id) of.push_back(std::move(sent));
    }
    return of;
  }

  // The offset counts from the start of the payload, not of the datagram.
  static std::uint16_t PayloadU16(const SentRecord& sent, std::size_t offset) {
    return hx5::fields::ReadU16(sent.datagram.data(), hx5::telegram::kPayloadOffset + offset);
  }

  // The 166 notices to one manager.
  std::vector<Notice> NoticesTo(const char* address) {
    std::vector<Notice> notices;
    for (const SentRecord& sent : SentOf(CHx5mSeqSelfTest::kResultNoticeId)) {
      // Searching backwards from position 0 can match only there, so this is a prefix test. The
      // key may carry more text after the address.
      if (sent.destinationKey.rfind(address, 0) != 0) continue;
      // Result first, then kind: the reverse of a log Entry. The same event is {2, 5} in the log
      // and {5, 2} here.
      notices.emplace_back(PayloadU16(sent, 8), PayloadU16(sent, 10));
    }
    return notices;
  }

  // Log entries from the first one on.
  static std::vector<Entry> LogEntries(int first = 0) {
    CHx5mSelfTestData log;
    std::vector<Entry> entries;
    if (!log.ReadFile()) return entries;
    for (int i = first; i < log.GetCount(); ++i) {
      const SelfTestResult entry = log.GetEntry(i);
      entries.emplace_back(entry.kind, entry.result);
    }
    return entries;
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<Config> config_;
  FakeSocketThread socket_;
  std::unique_ptr<SelfTestUnderTest> sequence_;
  // Atomic because the test's thread writes these while the services read them on the sequence's
  // thread. The default of 2 is a state in which a start is accepted.
  std::atomic<std::uint16_t> powerState_{2};
  std::atomic<bool> unknown_{false};
  std::atomic<int> startsAsked_{0};
};

// ---- the status table, as runs of events

enum class Ev { kStatus, kConsoleRequest, kMonitorRequest, kAnswer, kEnd, kPowerFailure };
// The value counts for kStatus and kAnswer only; the other events ignore it.
struct Step {
  Ev event;
  int value = 0;
};

// One row of the table. The three expected lists are compared whole and in order, so an empty list
// demands that nothing was logged or sent. For a requested test the kind is usually the power
// state at the request: refused in state 5, it logs {5, 0}.
struct SelfTestRun {
  const char* name;
  bool runningAtStart;
  std::uint16_t powerState;
  std::vector<Step> steps;
  std::vector<Entry> entries;         // new log entries, oldest first
  std::vector<Notice> consoleNotices; // 166 to the console
  std::vector<Notice> monitorNotices; // 166 to the domain monitor
};

class SelfTestRuns : public SelfTestSequence, public testing::WithParamInterface<SelfTestRun> {};

TEST_P(SelfTestRuns, RecordAndTell) {
  const SelfTestRun& run = GetParam();
  // Log and power state are set before Start because the sequence meets them as it comes up.
  if (run.runningAtStart) WriteRunningTest();
  powerState_ = run.powerState;
  Start();
  for (const Step& step : run.steps) {
    switch (step.event) {
      case Ev::kStatus:
        Post(CHx5mSeqSelfTest::kStatusReport, static_cast<std::uint64_t>(step.value));
        break;
      case Ev::kConsoleRequest:
        Request(CHx5mSeqSelfTest::kStartRequestId, kConsole);
        break;
      case Ev::kMonitorRequest:
        Request(CHx5mSeqSelfTest::kStartRequestId, kMonitor);
        break;
      case Ev::kAnswer:
        Post(CHx5mSeqSelfTest::kStartAnswer, static_cast<std::uint64_t>(step.value));
        break;
      case Ev::kEnd:
        Post(CHx5mSeqSelfTest::kEndMonitoring);
        break;
      case Ev::kPowerFailure:
        Post(CHx5mSeqSelfTest::kPowerFailure);
        break;
    }
  }
  // Skips the entry that WriteRunningTest put there, so a row lists only what the sequence added.
  EXPECT_EQ(LogEntries(run.runningAtStart ? 1 : 0), run.entries);
  EXPECT_EQ(NoticesTo(kConsoleAddress), run.consoleNotices);
  EXPECT_EQ(NoticesTo(kMonitorAddress), run.monitorNotices);
}

// In AConsoleTestRunsAndEnds, answer 0 alone records nothing. Status 5 logs {2, 5} and tells the
// console {5, 2}; status 2 then logs {9, 2} without a notice. Status 0 after a running test gives
// result 8, as in {9, 8}. A power failure logs kind 5 although the power state is 2. A second
// manager is told {0, 6}, but that refusal is not logged.
const SelfTestRun kRuns[] = {
    {"NothingRunsNothingIsRecorded", false, 2, {{Ev::kStatus, 0}, {Ev::kStatus, 2}}, {}, {}, {}},
    {"ARestartDuringATestClosesItQuietly", true, 2, {{Ev::kStatus, 0}}, {{7, 8}}, {}, {}},
    {"ARestartFollowsATestStillRunning", true, 2, {{Ev::kStatus, 1}, {Ev::kStatus, 2}}, {{7, 5}, {9, 2}}, {}, {}},
    {"AConsoleTestRunsAndEnds",
     false,
     2,
     {{Ev::kStatus, 0}, {Ev::kConsoleRequest}, {Ev::kAnswer, 0}, {Ev::kStatus, 5}, {Ev::kStatus, 2}},
     {{2, 5}, {9, 2}},
     {{5, 2}},
     {}},
    {"ATestWithoutCommunicationIsRefusedAndLogged", false, 5, {{Ev::kConsoleRequest}}, {{5, 0}}, {{0, 5}}, {}},
    {"AMonitorRequestWhileChargingIsLogged", false, 1, {{Ev::kMonitorRequest}}, {{1, 0}}, {}, {{0, 1}}},
    {"AStartTheUpsRefusesIsResultZero",
     false,
     3,
     {{Ev::kConsoleRequest}, {Ev::kAnswer, 7}},
     {{3, 0}},
     {{0, 3}},
     {}},
    {"ATestNobodyAskedForIsFollowed",
     false,
     2,
     {{Ev::kStatus, 0}, {Ev::kStatus, 5}, {Ev::kStatus, 0}},
     {{8, 5}, {9, 8}},
     {},
     {}},
    {"TheEndDuringATestIsRecorded", false, 2, {{Ev::kStatus, 0}, {Ev::kStatus, 5}, {Ev::kEnd}}, {{8, 5}, {10, 5}}, {}, {}},
    {"APowerFailureEndsARequest",
     false,
     2,
     {{Ev::kMonitorRequest}, {Ev::kAnswer, 0}, {Ev::kPowerFailure}},
     {{5, 3}},
     {},
     {{3, 5}}},
    {"ASecondManagerIsRefusedAndTheFirstTold",
     false,
     2,
     {{Ev::kConsoleRequest}, {Ev::kMonitorRequest}, {Ev::kAnswer, 0}, {Ev::kStatus, 5}},
     {{2, 5}},
     {{5, 2}},
     {{0, 6}}},
    {"TheTestEndsWithItsStatus",
     false,
     2,
     {{Ev::kConsoleRequest}, {Ev::kAnswer, 0}, {Ev::kStatus, 3}},
     {{2, 3}},
     {{3, 2}},
     {}},
};

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, SelfTestRuns, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<SelfTestRun>& info) { return std::string(info.param.name); });

// ---- the start answer

struct StartCase {
  const char* name;
  std::uint16_t powerState;
  bool unknown;
  std::uint16_t started;  // +8
  int startsAsked;
};

class SelfTestStart : public SelfTestSequence, public testing::WithParamInterface<StartCase> {};

TEST_P(SelfTestStart, AnswersWithThePowerState) {
  const StartCase& c = GetParam();
  powerState_ = c.powerState;
  unknown_ = c.unknown;
  Start();
  Request(CHx5mSeqSelfTest::kStartRequestId, kConsole);
  const auto replies = SentOf(CHx5mSeqSelfTest::kStartRequestId);
  ASSERT_EQ(replies.size(), 1u);
  // The telegram's result is 0 even for a refusal; whether the test starts is told by the word at
  // +8.
  EXPECT_EQ(replies[0].result, 0);
  EXPECT_EQ(PayloadU16(replies[0], 0), 0xFFFF);
  EXPECT_EQ(PayloadU16(replies[0], 6), 1);
  EXPECT_EQ(PayloadU16(replies[0], 8), c.started);
  EXPECT_EQ(PayloadU16(replies[0], 10), c.powerState);
  EXPECT_EQ(startsAsked_, c.startsAsked);
}

// Only states 2, 3 and 4 start a test, and 4 only while the unknown flag is off. Both rows with 4
// report 4 at +10, so the flag changes the decision but not the state told. State 9 is refused and
// still reported as 9.
const StartCase kStarts[] = {
    {"OnBattery", 0, false, 0, 0},      {"Charging", 1, false, 0, 0},   {"Normal", 2, false, 1, 1},
    {"Boost", 3, false, 1, 1},          {"OtherState", 4, false, 1, 1}, {"UnknownState", 4, true, 0, 0},
    {"NoCommunication", 5, false, 0, 0}, {"OutOfTable", 9, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(States, SelfTestStart, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(SelfTestSequence, ASecondManagerIsAnsweredSix) {
  Start();
  Request(CHx5mSeqSelfTest::kStartRequestId, kConsole);
  // No kStartAnswer has been posted, so the console's request is still open when this one arrives.
  Request(CHx5mSeqSelfTest::kStartRequestId, kMonitor);
  const auto replies = SentOf(CHx5mSeqSelfTest::kStartRequestId);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(PayloadU16(replies[1], 8), 0);
  // 6 takes the place of the power state, which is 2 here.
  EXPECT_EQ(PayloadU16(replies[1], 10), 6);
  EXPECT_EQ(startsAsked_, 1);
}

TEST_F(SelfTestSequence, NoticesGoOnlyToRegisteredManagers) {
  // With the link on, the same refusal would send the console {0, 5}. The log entry does not
  // depend on the link.
  config_->SetU8(Config::kConsoleLinkField, 0);
  powerState_ = 5;
  Start();
  Request(CHx5mSeqSelfTest::kStartRequestId, kConsole);
  EXPECT_TRUE(NoticesTo(kConsoleAddress).empty());
  EXPECT_EQ(LogEntries(), (std::vector<Entry>{{5, 0}}));
}

TEST_F(SelfTestSequence, TheStateNoticeGoesToTheRequester) {
  Start();
  Request(CHx5mSeqSelfTest::kStartRequestId, kMonitor);
  Post(CHx5mSeqSelfTest::kStartAnswer, 0);
  Post(CHx5mSeqSelfTest::kStatusReport, 1);  // the UPS runs the test
  const auto notices = SentOf(CHx5mSeqSelfTest::kStateNoticeId);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].destinationKey.rfind(kMonitorAddress, 0), 0u);
  EXPECT_EQ(PayloadU16(notices[0], 4), 2);
  EXPECT_EQ(notices[0].payloadLength, 512);
}

// ---- the log and its reads

TEST_F(SelfTestSequence, TheLogIsReadOldestFirst) {
  {
    // The block closes the log object before the sequence opens the same file.
    CHx5mSelfTestData log;
    log.AddEntry({1000, 5, 2, 2});
    log.AddEntry({1001, 2, 9, 2});
    ASSERT_TRUE(log.WriteFile());
  }
  Start();
  Request(CHx5mSeqSelfTest::kLogRequestId, kConsole);
  const auto replies = SentOf(CHx5mSeqSelfTest::kLogRequestId);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, 0);
  // The count is at +40, and entries of 12 bytes follow from +44. The kind lies 6 bytes into each,
  // so 50 gives 2 and 62 gives 9.
  EXPECT_EQ(PayloadU16(replies[0], 40), 2);
  EXPECT_EQ(PayloadU16(replies[0], 44 + 6), 2);
  EXPECT_EQ(PayloadU16(replies[0], 56 + 6), 9);
}

TEST_F(SelfTestSequence, AnUnreadableLogIsLeftAlone) {
  CHx5mSelfTestData probe;
  const std::string path = probe.FilePath();
  // Where the log should be, something that cannot be read as a file.
  ASSERT_TRUE(hx5::MakeDirectories(path));
  // The file keeps the directory from being empty, and it is read again at the end to show that
  // nothing replaced the directory.
  ASSERT_EQ(hx5::filestore::Rewrite(path + "/x", "x", 1, hx5::filestore::Tail::kDiscard),
            hx5::filestore::Status::kOk);
  // State 5 forces a refusal, which would normally add {5, 0} to the log and so tempt the sequence
  // to write.
  powerState_ = 5;
  Start();
  Request(CHx5mSeqSelfTest::kLogRequestId, kConsole);
  Request(CHx5mSeqSelfTest::kStartRequestId, kConsole);
  const auto replies = SentOf(CHx5mSeqSelfTest::kLogRequestId);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(PayloadU16(replies[0], 40), 0);
  // The refusal is still told, but nothing is written over the file.
  EXPECT_EQ(NoticesTo(kConsoleAddress), (std::vector<Notice>{{0, 5}}));
  std::string contents;
  EXPECT_EQ(hx5::filestore::ReadAll(path + "/x", &contents), hx5::filestore::Status::kOk);
  EXPECT_NE(temp_.DiagLogText().find("cannot be read"), std::string::npos);
}

}  // namespace
