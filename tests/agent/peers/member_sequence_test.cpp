// The member's sequence per controller, on its own thread against a fake
// socket thread and a clock the test moves: how it looks for its
// controller, what it learns from the answers, which controller telegrams
// it takes (only from the controller's own address and port), the end of
// monitoring, silence, and the shutdown timing.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/peers/member_sequence.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram_sender.h"
#include "agent/ups/member_records.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using hx5test::Eventually;
using seqtest::SentRecord;

constexpr std::uint16_t kControllerKind = 0x11;
constexpr std::uint16_t kMemberKind = 0x13;

// What the sequence posted to its control.
struct Posted {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::string text;     // 2357-2361
  int eventCode = -1;   // 2335
};

// Gives an empty string when the datagram ends before the whole field. strnlen stops at the
// field's width, so a text that fills it without a terminating zero is still read within bounds.
std::string HeaderText(const std::vector<std::uint8_t>& datagram, std::size_t offset) {
  if (datagram.size() < offset + tg::kTextSize) return {};
  const char* field = reinterpret_cast<const char*>(datagram.data() + offset);
  return std::string(field, strnlen(field, tg::kTextSize));
}

// A telegram from a controller as the socket thread hands it over.
std::unique_ptr<CHx5mTelegramOfId> FromController(std::uint8_t id, const std::string& name,
                                                  const std::string& address, std::uint32_t port,
                                                  bool request = true) {
  auto telegram = CHx5mTelegramOfId::Create(id);
  telegram->SetVariableLength(64);
  telegram->UpdateLength();
  telegram->SetSourceHeader(address, port, kControllerKind, name);
  telegram->SetAddresseeKind(kMemberKind);
  telegram->SetSourceId(id);
  // Result 0 in place of the request mark makes it a reply, which sends it down the WantsReply
  // branch of Deliver. A test that needs another result overwrites this byte again.
  if (!request) telegram->Data()[tg::kResultOffset] = 0;
  return telegram;
}

// A UPS record that supports alarm 57 alone, active (one active byte per
// supported alarm).
std::unique_ptr<CHx5mTelegramOfId> UpsRecord(const std::string& name, const std::string& address,
                                             std::uint32_t port) {
  auto telegram = FromController(141, name, address, port);
  std::uint8_t* record = telegram->Payload();
  record[0] = 32;
  // 57 / 8 is 7 and 57 % 8 is 1, so byte 11 gets the value 2. As 57 is the one alarm supported,
  // its active byte is the first of them, at 36.
  record[4 + 57 / 8] |= 1 << (57 % 8);
  record[36] = 1;
  return telegram;
}

class MemberSequenceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the cached system information is dropped, so that an id read for an earlier test
    // does not live on. The tests' own identity is this text with a leading space.
    hx5::RegistryStore().SetString(hx5::kProductKey, "SetUpID", "MEMBER0001");
    ResetSystemInfoCache();
    // In place before any thread starts, so that the threads' waits are counted on this clock and
    // not on the real one.
    hx5::SetTimeSource(&clock_);
    socket_ = std::make_unique<seqtest::FakeSocketThread>();
    ASSERT_TRUE(socket_->CreateThread());
    hx5m::RegisterTelegramSender(socket_.get());
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kMember;
    config_.SetInstallerValues(choices);
    hx5m::SetConfigData(&config_);
    hx5m::SetLoadObject(&devices_);
    hx5m::SetSegmentData(&segments_);
    hx5m::InitSegmentState();
    // The records post through the same recorder as the sequence, so posted_ holds the messages of
    // both.
    records_ = std::make_shared<hx5m::MemberUpsRecords>(nullptr, Recorder(), &config_);
  }

  // The sequence has to end first: until then it may still use the sender, the configuration and
  // the other records, which are fixture members reached through global pointers. Tests with
  // several cases call TearDown and SetUp themselves between cases. The last SetUp leaves no
  // sequence behind, which is why the pointer is tested here.
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      // Its quit waits on the clock for its timer to end.
      EXPECT_TRUE(Eventually([&] {
        // Nothing else moves the fake clock, so a plain wait for the thread's end would hang. Time
        // goes on by 100 ms whenever the thread is found sleeping, until its message queue is
        // gone.
        if (clock_.WaitForSleepers(1, 5)) clock_.Advance(100);
        return !hx5::HasMessageQueue(sequence_->GetThreadId());
      }));
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5m::UnregisterTelegramSender(socket_.get());
    socket_->PostQuit(0);
    socket_->WaitForEnd();
    socket_.reset();
    hx5m::SetConfigData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetSegmentData(nullptr);
    hx5::SetTimeSource(nullptr);
    ResetSystemInfoCache();
  }

  // The function runs on the thread that posts, so the list is guarded by lock_. A message
  // carrying neither a text nor an event record keeps an empty text and the code -1, which matches
  // no code the tests count.
  hx5::ups::PostFunction Recorder() {
    return [this](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
      Posted posted{message, wParam, lParam, {}, -1};
      if (auto text = object.Take<std::string>()) posted.text = *text;
      if (auto event = object.Take<CHx5mEventRecord>()) posted.eventCode = event->eventCode;
      std::lock_guard guard(lock_);
      posted_.push_back(posted);
      return true;
    };
  }

  // Replaces the fixture's sequence, so an earlier one must have been ended through TearDown
  // first. The callbacks run on the sequence's thread and write to fixture members, hence the lock
  // in each of them.
  CHx5mSeqUmmUmcMember& Start(hx5m::ControllerConnection connection) {
    CHx5mSeqUmmUmcMember::Services services;
    services.records = records_;
    services.postToControl = Recorder();
    services.broadcast = [this](std::uint32_t message) {
      std::lock_guard guard(lock_);
      broadcasts_.push_back(message);
    };
    services.resolve = [this](const std::string& host) {
      std::lock_guard guard(lock_);
      // Failed lookups count too; that is how a test sees that an unknown host is tried again. A
      // host missing from hosts_ gives an empty list.
      ++resolveCalls_;
      const auto it = hosts_.find(host);
      return it == hosts_.end() ? std::vector<std::string>{} : it->second;
    };
    services.writeLog = [this](unsigned char event, const std::string&, const std::string&) {
      std::lock_guard guard(lock_);
      logEvents_.push_back(event);
    };
    sequence_ = std::make_unique<CHx5mSeqUmmUmcMember>(0, std::move(connection), std::move(services));
    EXPECT_TRUE(sequence_->CreateThread());
    return *sequence_;
  }

  // Both address fields get the same text. For an entry known by identity or by host name a test
  // then overwrites addressValue alone: a leading space marks an identity, a leading @ a host
  // name, which is looked up without the @.
  static hx5m::ControllerConnection Named(const std::string& address, std::uint16_t port,
                                          const std::string& identity) {
    hx5m::ControllerConnection connection;
    connection.configuredEntry = address;
    connection.addressValue = address;
    connection.port = port;
    connection.identity = identity;
    return connection;
  }

  // Returns a copy, so that callers can go through it without the lock while the sequence keeps
  // posting.
  std::vector<Posted> PostedMessages() {
    std::lock_guard guard(lock_);
    return posted_;
  }
  std::vector<Posted> PostedOf(std::uint32_t message) {
    std::vector<Posted> found;
    for (const Posted& p : PostedMessages()) {
      if (p.message == message) found.push_back(p);
    }
    return found;
  }
  int EventCount(int code) {
    int n = 0;
    for (const Posted& p : PostedOf(CHx5mEventRecord::kMessage)) n += p.eventCode == code ? 1 : 0;
    return n;
  }
  std::vector<unsigned char> LogEvents() {
    std::lock_guard guard(lock_);
    return logEvents_;
  }
  // The default picks the requests the member sent. Result 0 picks its answers to the controller,
  // which carry the same id as the telegram they answer.
  std::vector<SentRecord> SentOf(std::uint8_t id, int result = tg::kRequest) {
    std::vector<SentRecord> found;
    for (const SentRecord& r : socket_->Sent()) {
      if (r.id == id && r.result == result) found.push_back(r);
    }
    return found;
  }
  // Satisfied by count or more. A test that must rule out an extra telegram compares the size of
  // SentOf itself.
  bool WaitForSent(std::uint8_t id, std::size_t count, int result = tg::kRequest) {
    return Eventually([&] { return SentOf(id, result).size() >= count; });
  }

  // Hands a telegram to the sequence as the router would, after its test.
  bool Deliver(std::unique_ptr<CHx5mTelegramOfId> telegram) {
    // Read before the telegram is moved into the message, since it also chooses the message
    // number. False means the sequence refused the telegram and nothing was posted. True means
    // only that it was queued: the sequence may still drop it while handling it, so tests call
    // Settle before they look at the effect.
    const bool request = telegram->IsRequest();
    const bool wanted = request ? sequence_->WantsRequest(*telegram) : sequence_->WantsReply(*telegram);
    if (!wanted) return false;
    EXPECT_TRUE(sequence_->PostMessageWithRetry(
        request ? CHx5mSeqBase::kRequestReceived : CHx5mSeqBase::kReplyReceived, 0, 0, 100,
        std::unique_ptr<CHx5mTelegram>(std::move(telegram))));
    return true;
  }

  // Lets the sequence handle what was posted to it before.
  void Settle() {
    const std::uint64_t handled = sequence_->GetState().messagesHandled;
    // The idle step queues up behind the earlier messages. An empty queue means it has been taken,
    // and since one thread handles them in turn, those before it are done. What the sequence sent
    // on to other threads may still be under way, so such effects are awaited with Eventually or
    // WaitForSent.
    ASSERT_TRUE(sequence_->PostMessageWithRetry(CHx5mSeqUmmUmcMember::kIdleStep, 0, 0, 100));
    ASSERT_TRUE(Eventually([&] { return sequence_->GetState().messagesHandled >= handled + 1 &&
                                        hx5::PendingMessageCount(sequence_->GetThreadId()) == 0; }));
  }

  // Moves the clock on by seconds, a second at a time while the sequence
  // waits on it.
  void Advance(int seconds) {
    for (int s = 0; s < seconds; ++s) {
      // Without this wait the clock could move before the sequence has gone to sleep, and its
      // timer would then start from the later time. One big step could likewise skip over several
      // periods at once.
      ASSERT_TRUE(clock_.WaitForSleepers(1));
      clock_.Advance(1000);
    }
  }

  int ResolveCalls() {
    std::lock_guard guard(lock_);
    return resolveCalls_;
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_;
  std::unique_ptr<seqtest::FakeSocketThread> socket_;
  CHx5mConfigData config_;
  CLoadObject devices_;
  CSegmentData segments_;
  std::shared_ptr<hx5m::MemberUpsRecords> records_;
  std::unique_ptr<CHx5mSeqUmmUmcMember> sequence_;
  // Guards the members declared below it, which the sequence's thread and the test share. hosts_
  // is filled without it, but only before a sequence is started.
  std::mutex lock_;
  std::vector<Posted> posted_;
  std::vector<std::uint32_t> broadcasts_;
  std::vector<unsigned char> logEvents_;
  std::map<std::string, std::vector<std::string>> hosts_;
  int resolveCalls_ = 0;
};

// The check is a static function of its arguments, so no thread or fixture is needed. A known port
// of 0 leaves the port out of the comparison, while an empty address list refuses every source,
// even then.
TEST(MemberSequenceSource, OnlyTheControllersAddressAndKnownPortCount) {
  struct Case {
    const char* source;
    std::uint32_t port;
    std::vector<std::string> addresses;
    std::uint16_t knownPort;
    bool from;
  };
  const Case cases[] = {
      {"10.0.0.5", 3069, {"10.0.0.5"}, 3069, true},
      {"10.0.0.5", 4000, {"10.0.0.5"}, 0, true},    // port not known yet
      {"10.0.0.5", 4000, {"10.0.0.5"}, 3069, false},  // another port
      {"10.0.0.6", 3069, {"10.0.0.5"}, 3069, false},  // another address
      {"10.0.0.8", 3069, {"10.0.0.7", "10.0.0.8"}, 0, true},  // one of a host's addresses
      {"10.0.0.5", 3069, {}, 0, false},  // a controller whose address is not known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ":" + std::to_string(c.port));
    EXPECT_EQ(CHx5mSeqUmmUmcMember::IsFromController(c.source, c.port, c.addresses, c.knownPort), c.from);
  }
}

// A report (35) needs both an address and the member's identity; with either missing the member
// starts with a query (230). A port of 0 is replaced by 3069 in both.
TEST_F(MemberSequenceTest, FirstTelegramFollowsHowTheControllerIsKnown) {
  struct Case {
    const char* name;
    hx5m::ControllerConnection connection;
    std::uint8_t id;
    const char* address;
    std::uint32_t port;
    const char* addressee;
  };
  // The identity is present here, yet the result is a query: the address is what is missing. It
  // goes out by broadcast, and the addressee text tells which controller is meant.
  hx5m::ControllerConnection identityEntry = Named("", 0, " MEMBER0001");
  identityEntry.addressValue = " CONTROLLER9";
  hx5m::ControllerConnection hostEntry = Named("", 0, "");
  hostEntry.addressValue = "@ctl";
  const Case cases[] = {
      {"address, identity and port: a report", Named("10.0.0.5", 3169, " MEMBER0001"), 35, "10.0.0.5", 3169,
       "10.0.0.5"},
      {"address without identity or port: a query on the first port", Named("10.0.0.5", 0, ""), 230, "10.0.0.5",
       3069, "10.0.0.5"},
      {"address and identity without port: a report on the first port", Named("10.0.0.5", 0, " MEMBER0001"), 35,
       "10.0.0.5", 3069, "10.0.0.5"},
      {"identity entry: a query to every broadcast address", identityEntry, 230, "255.255.255.255", 3069,
       " CONTROLLER9"},
      {"host name: a query to its first address", hostEntry, 230, "10.0.0.7", 3069, "@ctl"},
  };
  hosts_["ctl"] = {"10.0.0.7", "10.0.0.8"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.connection);
    ASSERT_TRUE(WaitForSent(c.id, 1)) << socket_->SentCount();
    const SentRecord sent = SentOf(c.id).front();
    EXPECT_EQ(sent.destinationAddress, c.address);
    EXPECT_EQ(sent.destinationPort, c.port);
    EXPECT_EQ(HeaderText(sent.datagram, tg::kAddresseeTextOffset), c.addressee);
    EXPECT_EQ(tg::ReadU16(sent.datagram.data(), tg::kAddresseeKindOffset), kControllerKind);
    EXPECT_EQ(HeaderText(sent.datagram, tg::kSenderTextOffset), c.connection.identity);
    // A fresh fixture for each case: SentOf(...).front() would otherwise find the telegram an
    // earlier case sent with the same id.
    TearDown();
    SetUp();
  }
}

TEST_F(MemberSequenceTest, AHostNameThatDoesNotResolveIsReportedOnce) {
  hx5m::ControllerConnection connection = Named("", 0, "");
  connection.addressValue = "@nowhere";
  Start(connection);
  ASSERT_TRUE(Eventually([&] { return EventCount(292) == 1 && EventCount(4) == 1; }));
  // The first lookup happens at the start and one more follows each 5 s, so the counts reach 2 and
  // then 3. The events must stay at one each through these repeated failures.
  for (int period = 2; period <= 3; ++period) {
    Advance(5);
    ASSERT_TRUE(Eventually([&] { return ResolveCalls() >= period; })) << "tried again each period";
  }
  // Makes sure the last period is fully handled; an event reported twice would otherwise be
  // counted too early and missed.
  Settle();
  EXPECT_EQ(EventCount(292), 1);
  EXPECT_EQ(EventCount(4), 1);
  EXPECT_TRUE(SentOf(230).empty());
}

TEST_F(MemberSequenceTest, QueryAnswerTeachesPortIdentityAndGroupThenReports) {
  hx5m::ControllerConnection connection = Named("10.0.0.5", 0, "");
  connection.naming = hx5m::kNamedByGroup;
  Start(connection);
  ASSERT_TRUE(WaitForSent(230, 1));

  // An answer from another address teaches nothing.
  auto forged = FromController(230, "10.0.0.5", "10.0.0.9", 3169, false);
  std::strcpy(reinterpret_cast<char*>(forged->Payload(0)), " FORGED");
  // Accepted for delivery because it carries the controller's name; the source address is compared
  // only when the sequence handles it. It must not use up the open query either, or the genuine
  // answer below would be ignored.
  ASSERT_TRUE(Deliver(std::move(forged)));
  Settle();
  EXPECT_TRUE(PostedOf(CHx5mSeqUmmUmcMember::kIdentityKey).empty());

  auto reply = FromController(230, "10.0.0.5", "10.0.0.5", 3169, false);
  std::strcpy(reinterpret_cast<char*>(reply->Payload(0)), " CTL0007");
  std::strcpy(reinterpret_cast<char*>(reply->Payload(32)), "GROUP A");
  ASSERT_TRUE(Deliver(std::move(reply)));
  ASSERT_TRUE(WaitForSent(35, 1));

  const SentRecord report = SentOf(35).front();
  EXPECT_EQ(report.destinationAddress, "10.0.0.5");
  // The port is the one the answer came from, not a field in it. The identity from payload offset
  // 0 becomes the sender text of the report, and the group name is read from offset 32.
  EXPECT_EQ(report.destinationPort, 3169u);
  EXPECT_EQ(HeaderText(report.datagram, tg::kSenderTextOffset), " CTL0007");
  EXPECT_EQ(config_.GetManagerAddress(0), "10.0.0.5");
  EXPECT_EQ(config_.GetManagerPort(0), 3169);

  const auto keys = [&](std::uint32_t message) {
    std::vector<std::string> texts;
    for (const Posted& p : PostedOf(message)) {
      EXPECT_EQ(p.lParam, 0);
      texts.push_back(p.text);
    }
    return texts;
  };
  EXPECT_EQ(keys(CHx5mSeqUmmUmcMember::kPortKey), std::vector<std::string>{"3169"});
  EXPECT_EQ(keys(CHx5mSeqUmmUmcMember::kIdentityKey), std::vector<std::string>{" CTL0007"});
  EXPECT_EQ(keys(CHx5mSeqUmmUmcMember::kGroupKey), std::vector<std::string>{"GROUP A"});
  EXPECT_TRUE(keys(CHx5mSeqUmmUmcMember::kAddressKey).empty()) << "the address was named already";
  EXPECT_FALSE(PostedOf(hx5m::kConfigChangedMessage).empty());

  // The same answer again, with no query out, changes nothing.
  const std::size_t before = PostedMessages().size();
  // Sent from port 4000 on purpose: were it taken, both the number of posted messages and the port
  // in the state would change.
  ASSERT_TRUE(Deliver(FromController(230, "10.0.0.5", "10.0.0.5", 4000, false)));
  Settle();
  EXPECT_EQ(PostedMessages().size(), before);
  EXPECT_EQ(sequence_->GetState().port, 3169);
}

TEST_F(MemberSequenceTest, ControllerTelegramsAreTakenOnlyFromTheControllersAddressAndPort) {
  struct Case {
    const char* address;
    std::uint32_t port;
    bool taken;
  };
  // The refused sources come first because records and messages pile up over the loop. After a
  // taken telegram the stored record would begin with 32 whatever happened next.
  const Case cases[] = {
      {"10.0.0.6", 3169, false},  // another controller of this member passing for this one
      {"10.0.0.5", 4000, false},  // the controller's address, another port
      {"10.0.0.5", 3169, true},
  };
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  int answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
    ASSERT_TRUE(Deliver(UpsRecord("10.0.0.5", c.address, c.port))) << "routed by its name";
    Settle();
    answered += c.taken ? 1 : 0;
    // The answer and the notice reach the stand-ins on their own threads.
    EXPECT_TRUE(Eventually([&] { return SentOf(141, 0).size() == static_cast<std::size_t>(answered); }));
    EXPECT_EQ(records_->CopyCurrent(0).Bytes()[0], c.taken ? 32 : 0);
    EXPECT_TRUE(Eventually([&] { return PostedOf(hx5m::kPowerFailureAlarmMessage).size() == (c.taken ? 1u : 0u); }));
  }
  const SentRecord answer = SentOf(141, 0).front();
  EXPECT_EQ(answer.destinationAddress, "10.0.0.5");
  EXPECT_EQ(answer.destinationPort, 3169u);
  EXPECT_EQ(PostedOf(hx5m::kPowerFailureAlarmMessage).front().lParam, hx5m::PowerFailureParam(0, true));
  // The log counts controllers from 1, so this is the one whose records and segment mode are read
  // at 0.
  EXPECT_NE(temp_.DiagLogText().find("names controller 1 (10.0.0.5) but does not come from it"), std::string::npos)
      << temp_.DiagLogText();
}

// The sequence is asked directly and nothing is queued. Each telegram differs from an acceptable
// one in a single point: the sender's name, the sender's kind (0x12 instead of 0x11), or the
// telegram id.
TEST_F(MemberSequenceTest, TelegramsOfAnotherNameOrKindAreNotTaken) {
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  auto otherName = UpsRecord("10.0.0.6", "10.0.0.5", 3169);
  EXPECT_FALSE(sequence_->WantsRequest(*otherName));
  auto otherKind = UpsRecord("10.0.0.5", "10.0.0.5", 3169);
  tg::WriteU16(otherKind->Data(), tg::kSenderKindOffset, 0x12);
  EXPECT_FALSE(sequence_->WantsRequest(*otherKind));
  auto notController = FromController(36, "10.0.0.5", "10.0.0.5", 3169);
  EXPECT_FALSE(sequence_->WantsRequest(*notController));
}

TEST_F(MemberSequenceTest, EndOfMonitoringCountsOnceUntilTheNextUpsRecord) {
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  // The second 127 finds the controller already counted as lost and must add neither an event nor
  // a log entry.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Deliver(FromController(127, "10.0.0.5", "10.0.0.5", 3169)));
    Settle();
  }
  EXPECT_EQ(EventCount(200), 1);
  EXPECT_EQ(LogEvents(), std::vector<unsigned char>{7});
  EXPECT_EQ(hx5m::GetSegmentMode(0), 3);
  EXPECT_TRUE(sequence_->GetState().lost);

  // One UPS record brings the controller back: event 5, log entry 9 after the 7, segment mode 1
  // again and the lost flag cleared.
  ASSERT_TRUE(Deliver(UpsRecord("10.0.0.5", "10.0.0.5", 3169)));
  Settle();
  EXPECT_EQ(EventCount(5), 1);
  EXPECT_EQ(LogEvents(), (std::vector<unsigned char>{7, 9}));
  EXPECT_EQ(hx5m::GetSegmentMode(0), 1);
  EXPECT_FALSE(sequence_->GetState().lost);
}

TEST_F(MemberSequenceTest, ASilentControllerIsLostAtTheSeventhQuietPeriod) {
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  // The first report goes out at the start and one more after each 5 s, so 30 s of silence give
  // seven reports and no loss yet. The seventh period ends at 35 s with the eighth report and the
  // loss.
  for (std::size_t period = 1; period <= 6; ++period) {
    Advance(5);
    ASSERT_TRUE(WaitForSent(35, period + 1)) << "a report each quiet period";
  }
  EXPECT_EQ(EventCount(4), 0);
  Advance(5);
  ASSERT_TRUE(WaitForSent(35, 8));
  // Checked without a wait, so the loss has to be counted before that period's report goes out.
  EXPECT_EQ(EventCount(4), 1);
  EXPECT_EQ(LogEvents(), std::vector<unsigned char>{8});
  EXPECT_EQ(hx5m::GetSegmentMode(0), 2);
  EXPECT_TRUE(sequence_->GetState().lost);
  // Two more periods bring the reports to ten: the member keeps reporting to a lost controller but
  // does not count it lost again.
  Advance(10);
  ASSERT_TRUE(WaitForSent(35, 10));
  EXPECT_EQ(EventCount(4), 1) << "once";
}

// The controller answers each report with 3 and says its device table is
// full: the member logs it when the refusals start, once an hour while
// they go on, and names it when it counts the controller lost; a plain 3
// is no such refusal.
TEST_F(MemberSequenceTest, ARefusalForAFullDeviceTableIsLoggedOnceAnHourAndNamedAtTheLoss) {
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  const auto refusal = [](const char* reason) {
    auto reply = FromController(35, "10.0.0.5", "10.0.0.5", 3169, /*request=*/false);
    // Replaces the 0 that FromController wrote. The result alone is a plain refusal; the text in
    // the payload is what tells a full table from it.
    reply->Data()[tg::kResultOffset] = 3;
    std::strcpy(reinterpret_cast<char*>(reply->Payload()), reason);
    return reply;
  };
  const auto refusedLines = [&] {
    const std::string text = temp_.DiagLogText();
    int n = 0;
    for (std::size_t at = text.find("refused this member: its device table is full"); at != std::string::npos;
         at = text.find("refused this member: its device table is full", at + 1)) {
      ++n;
    }
    return n;
  };

  // One answer a period: the controller is not talking.
  for (std::size_t period = 1; period <= 6; ++period) {
    // The first refusal carries no reason, the next five do, and these five must leave a single
    // line in the log.
    ASSERT_TRUE(Deliver(refusal(period == 1 ? "" : "device table full")));
    Settle();
    if (period == 1) {
      EXPECT_EQ(refusedLines(), 0) << "a plain refusal names no full table";
    }
    Advance(5);
    ASSERT_TRUE(WaitForSent(35, period + 1));
  }
  EXPECT_EQ(refusedLines(), 1) << temp_.DiagLogText();
  EXPECT_NE(temp_.DiagLogText().find("controller 1 (10.0.0.5) refused this member: its device table is full"),
            std::string::npos);
  // The seventh period ends in the loss although an answer came in each of the six before. The log
  // must then give the refusal as the cause and not silence.
  Advance(5);
  ASSERT_TRUE(Eventually([&] { return EventCount(4) == 1; }));
  EXPECT_NE(temp_.DiagLogText().find("refuses this member for its full device table; counted as lost"),
            std::string::npos)
      << temp_.DiagLogText();
  EXPECT_EQ(temp_.DiagLogText().find("is silent"), std::string::npos);

  // An hour on, still refused: one more line.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  // The first line was written at 5 s on this clock and the jump goes from 35 s to 3635 s. The
  // next refusal thus comes 3630 s after that line, just over the hour.
  clock_.Advance(60 * 60 * 1000);
  ASSERT_TRUE(Deliver(refusal("device table full")));
  Settle();
  EXPECT_EQ(refusedLines(), 2) << temp_.DiagLogText();

  // Taken at last: a later refusal starts a new run of lines.
  ASSERT_TRUE(Deliver(UpsRecord("10.0.0.5", "10.0.0.5", 3169)));
  Settle();
  ASSERT_TRUE(Deliver(refusal("device table full")));
  Settle();
  EXPECT_EQ(refusedLines(), 3) << temp_.DiagLogText();
}

TEST_F(MemberSequenceTest, ATalkingControllerStretchesTheReportPeriod) {
  Start(Named("10.0.0.5", 3169, " MEMBER0001"));
  ASSERT_TRUE(WaitForSent(35, 1));
  // Two telegrams within a period count as talking, where the single answer per period in the
  // refusal test did not. Waiting for both answers makes sure they are handled before the period
  // ends.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Deliver(UpsRecord("10.0.0.5", "10.0.0.5", 3169)));
  ASSERT_TRUE(WaitForSent(141, 2, 0));
  Advance(5);
  // The period goes from 5 to 25 s and this first end of a period sends nothing. After another two
  // telegrams the 25 s end with the second report, and the period becomes 30.
  ASSERT_TRUE(Eventually([&] { return sequence_->GetState().reportPeriod == 25; }));
  EXPECT_EQ(SentOf(35).size(), 1u) << "no report while the period grows";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Deliver(UpsRecord("10.0.0.5", "10.0.0.5", 3169)));
  ASSERT_TRUE(WaitForSent(141, 4, 0));
  Advance(25);
  ASSERT_TRUE(WaitForSent(35, 2));
  EXPECT_EQ(sequence_->GetState().reportPeriod, 30);
}

// The flag decides only whose timing block is stored: the controller's, filled with 0x33, or the
// member's own, filled with 0x44. Mode, delay, switchability and scheduled state come from the
// telegram in both cases.
TEST_F(MemberSequenceTest, ShutdownTimingTakesTheControllersOrTheOwnRecord) {
  for (std::uint8_t ownFlag : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(ownFlag));
    hx5m::ControllerConnection connection = Named("10.0.0.5", 3169, " MEMBER0001");
    connection.index = 2;
    connection.ownTimingFlag = ownFlag;
    connection.ownTiming.fill(0x44);
    Start(connection);
    ASSERT_TRUE(WaitForSent(35, 1));

    // Built by hand: the payload is written up to byte 12 + 140 = 152, beyond the variable length
    // of 64 that FromController sets.
    auto timing = CHx5mTelegramOfId::Create(181);
    timing->SetSourceHeader("10.0.0.5", 3169, kControllerKind, "10.0.0.5");
    timing->SetSourceId(181);
    std::uint8_t* payload = timing->Payload();
    payload[2] = 1;                              // power-failure mode
    hx5::fields::WriteU16(payload, 4, 7);        // delay
    payload[6] = 1;                              // switchable
    hx5::fields::WriteU16(payload, 8, 9);        // scheduled state
    std::memset(payload + 12, 0x33, 140);
    ASSERT_TRUE(Deliver(std::move(timing)));
    ASSERT_TRUE(WaitForSent(181, 1, 0));

    EXPECT_EQ(devices_.GetDeviceTiming(2)[0], ownFlag ? 0x44 : 0x33);
    EXPECT_EQ(segments_.GetPowerFailMode(2), 1);
    EXPECT_EQ(segments_.GetPowerFailDelay(2), 7);
    EXPECT_TRUE(segments_.IsSwitchable(2));
    EXPECT_EQ(segments_.GetScheduledState(2), 9);
    ASSERT_EQ(PostedOf(hx5m::kSegmentChangedMessage).size(), 1u);
    EXPECT_EQ(PostedOf(hx5m::kSegmentChangedMessage).front().wParam, 1u);
    {
      std::lock_guard guard(lock_);
      EXPECT_EQ(broadcasts_, std::vector<std::uint32_t>{2347});
    }
    TearDown();
    {
      std::lock_guard guard(lock_);
      // SetUp does not empty these lists, and the next case expects exactly one message and one
      // broadcast. They are cleared after TearDown, when no sequence can add to them any more.
      posted_.clear();
      broadcasts_.clear();
    }
    SetUp();
  }
}

}  // namespace
