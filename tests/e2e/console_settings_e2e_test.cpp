// The service as a controller on 127.0.0.2, a real process, against
// consoles on 127.0.0.1: the group record's access code only for a console
// that signed on, schedule writes only from it, a committed calendar part
// in HX5SEG.DAT, and guessed access codes held off.
#include <signal.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/records/access_code_text.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using Bytes = std::vector<std::uint8_t>;
using Segments = CSegmentData;

constexpr std::uint16_t kPort = 3195;
constexpr char kService[] = "127.0.0.2";

// Stores the value low byte first: 4 at offset 80 gives 04 00. The offset is not checked, so both
// bytes must already exist in the vector.
void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Builds the eight-byte payload of requests 183 and 185: six zero bytes, then the value, so
// Head(3) ends in 03 00.
Bytes Head(std::uint16_t value) {
  Bytes head(8, 0);
  PutU16(head, 6, value);
  return head;
}

// Each Console has its own peer, but all of them send from 127.0.0.1. Two of them in one test
// therefore show that a sign-on counts for one console and not for its whole address.
class Console {
 public:
  // Telegrams with another id are dropped while waiting. The wait starts anew for each one, so
  // waitMs bounds the silence between telegrams, not the whole call. A failed send and a timeout
  // both give nullopt.
  std::optional<hx5test::ReceivedDatagram> Ask(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0,
                                               std::uint32_t waitMs = 5000) {
    hx5test::TelegramDraft draft;
    draft.id = id;
    draft.addressee = kService;
    draft.payload = payload;
    Bytes datagram = hx5test::BuildDatagram(draft);
    // The draft is given no piece number, so it is written into the finished datagram.
    PutU16(datagram, 80, piece);
    if (!peer_.Send(kService, kPort, datagram)) return std::nullopt;
    while (auto reply = peer_.Receive(waitMs)) {
      if (reply->id() == id) return reply;
    }
    return std::nullopt;
  }
  // No reply becomes -1, which keeps a silent service apart from the result codes the tests expect
  // (0, 3 and 8).
  int Result(std::uint8_t id, const Bytes& payload, std::uint16_t piece = 0) {
    const auto reply = Ask(id, payload, piece);
    return reply ? reply->result() : -1;
  }

 private:
  hx5test::TelegramPeer peer_{"127.0.0.1"};
};

class ConsoleSettingsE2eTest : public testing::Test {
 protected:
  // Everything the agent starts from, meaning the services file, registry values, configuration
  // and both records, is in place before the process is launched.
  void SetUp() override {
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(kPort) + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", kService));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller",
                                 "--type", "0", "--group", "TEST"}),
              0);
    // Two load segments in use, and the group record's copy of the code.
    ResetSystemInfoCache();
    Segments segments;
    segments.SetDefaults();
    for (int s = 0; s < 2; ++s) {
      fields::WriteU16(segments.GetSegment(s), Segments::kEntryIndex, static_cast<std::uint16_t>(s));
      fields::WriteU16(segments.GetSegment(s), Segments::kEntryInUse, 1);
    }
    ASSERT_TRUE(segments.WriteFile());
    CHx5mGroupData group;
    group.SetDefaults();
    group.SetAccessCodeRecord(ScrambledAccessCodeRecord("ups").data());
    ASSERT_TRUE(group.WriteFile());
    ResetSystemInfoCache();

    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
    Console probe;
    bool up = false;
    // Up to 50 tries of 200 ms each. Any reply to request 36 ends the loop, whatever its result,
    // since only a listening service is needed here.
    for (int attempt = 0; attempt < 50 && !up; ++attempt) up = probe.Ask(36, {}, 0, 200).has_value();
    ASSERT_TRUE(up) << hx5test::ReadFileText(temp_.base() + "agent.err") << temp_.DiagLogText();
  }
  // Also runs when SetUp failed half-way, so the agent may not exist yet.
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  // Request 111 comes first, then the code check 123, and both must answer 0. A failed ASSERT
  // leaves only this function; the calling test goes on.
  static void SignOn(Console& console) {
    ASSERT_EQ(console.Result(111, Bytes(160, 0)), 0);
    Bytes check(104, 0);
    const auto record = ScrambledAccessCodeRecord("ups");
    std::memcpy(check.data() + 54, record.data(), record.size());
    ASSERT_EQ(console.Result(123, check), 0);
  }
  // The 50-byte scrambled record sits at offset 54 and fills the 104-byte payload to its end.
  static Bytes CodeCheck(const std::string& code) {
    Bytes check(104, 0);
    const auto record = ScrambledAccessCodeRecord(code);
    std::memcpy(check.data() + 54, record.data(), record.size());
    return check;
  }
  // Cuts the 50 code bytes out of the reply to request 118. A missing or refused reply gives an
  // empty vector, which differs from 50 zero bytes, so a failed request cannot pass for a withheld
  // code.
  static Bytes CodeIn(const std::optional<hx5test::ReceivedDatagram>& reply) {
    if (!reply || reply->result() != 0) return {};
    const Bytes payload = reply->payload();
    return Bytes(payload.begin() + 132, payload.begin() + 182);
  }

  // Members are destroyed in reverse order: the agent goes first, then its root, and the port lock
  // is held until last.
  hx5test::PortLock portLock_{kPort};
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(ConsoleSettingsE2eTest, OnlyASignedOnConsoleGetsTheCodeAndChangesTheSchedule) {
  Console console;
  Console stranger;
  const auto code = ScrambledAccessCodeRecord("ups");
  EXPECT_EQ(CodeIn(console.Ask(118, Bytes(1340, 0))), Bytes(50, 0));
  SignOn(console);
  EXPECT_EQ(CodeIn(console.Ask(118, Bytes(1340, 0))), Bytes(code.begin(), code.end()));
  EXPECT_EQ(CodeIn(stranger.Ask(118, Bytes(1340, 0))), Bytes(50, 0));

  Bytes part(3420);
  // The pattern runs from 1 to 251 and then repeats, so it has no zero byte, and a part stored at
  // a slightly wrong offset would not match.
  for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::uint8_t>(1 + i % 251);
  // Three parts to a segment: segment 1, part 1 is piece 4. The later 3 * 64 = 192 is the first
  // part of segment 64, which is answered with 8.
  const std::uint16_t piece = 3 * 1 + 1;  // segment 1, part 1
  EXPECT_EQ(stranger.Result(183, Head(2)), 3);
  EXPECT_EQ(console.Result(183, Head(2)), 0);
  EXPECT_EQ(console.Result(185, Head(3)), 0);
  EXPECT_EQ(stranger.Result(187, part, piece), 3);
  EXPECT_EQ(console.Result(187, part, piece), 0);
  EXPECT_EQ(console.Result(187, part, 3 * 64), 8) << "no segment 64";
  EXPECT_EQ(console.Result(185, Head(4)), 0);

  // Skips the whole calendar of segment 0, then the first part of segment 1, which has a size
  // constant of its own.
  const std::size_t at = Segments::kCalendarOffset + Segments::kCalendarSize * 1 + Segments::kFirstPartSize;
  const Bytes written(part.begin(), part.begin() + Segments::kPartSize);
  // A file that is not at its full length yields an empty vector, so the poll tries again instead
  // of reading past the end.
  const auto filePart = [&] {
    const std::string file = hx5test::ReadFileText(temp_.home() + hx5::files::kSegmentData);
    if (file.size() != Segments::kDataLength) return Bytes{};
    return Bytes(file.begin() + at, file.begin() + at + Segments::kPartSize);
  };
  EXPECT_TRUE(hx5test::Eventually([&] { return filePart() == written; })) << temp_.DiagLogText();
  // Reading the schedule back needs no sign-on, unlike writing it.
  const auto read = stranger.Ask(186, Bytes(3420, 0), piece);
  ASSERT_TRUE(read);
  const Bytes payload = read->payload();
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + Segments::kPartSize), written);
}

// 50 wrong codes in a loop from one address: 5 are compared, then the
// address is held for 1 s, in which the right code is answered wrong too;
// after it the right code is taken. The log tells the hold and its end.
TEST_F(ConsoleSettingsE2eTest, GuessedCodesAreHeldOffAndTheRightCodeAfterTheHoldIsTaken) {
  Console console;
  ASSERT_EQ(console.Result(111, Bytes(160, 0)), 0);
  const Bytes wrong = CodeCheck("upx");
  const Bytes right = CodeCheck("ups");
  std::uint32_t fifthSent = 0;
  for (int i = 0; i < 50; ++i) {
    // Taken before the fifth code is sent, so the measured time can only be longer than the hold,
    // not shorter.
    if (i == 4) fifthSent = hx5::GetTickCount();
    // Compared and held codes both answer 3, so the replies cannot tell them apart; the log counts
    // below do.
    ASSERT_EQ(console.Result(123, wrong), 3) << "wrong code " << i + 1;
  }
  ASSERT_EQ(console.Result(123, right), 3) << "held";
  // Taken after the held answer, so it bounds the time of the whole loop from above.
  const std::uint32_t inHoldUntil = hx5::GetTickCount();
  EXPECT_EQ(CodeIn(console.Ask(118, Bytes(1340, 0))), Bytes(50, 0)) << "not signed on";

  std::uint32_t takenAt = 0;
  EXPECT_TRUE(hx5test::Eventually([&] {
    if (console.Result(123, right) != 0) return false;
    takenAt = hx5::GetTickCount();
    return true;
  }, std::chrono::seconds(20), std::chrono::milliseconds(50))) << temp_.DiagLogText();
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x300 is 1024
  // ms.
  EXPECT_GE(takenAt - fifthSent, 1000u) << "the first hold lasts 1 s";
  const auto code = ScrambledAccessCodeRecord("ups");
  EXPECT_EQ(CodeIn(console.Ask(118, Bytes(1340, 0))), Bytes(code.begin(), code.end()));

  const std::string log = temp_.DiagLogText();
  const auto count = [&log](const std::string& text) {
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // In a quick run 45 wrong codes follow the fifth, yet the hold is logged once and not for each
  // code.
  EXPECT_EQ(count("code checks are answered as wrong without comparing"), 1) << log;
  EXPECT_EQ(count("5 wrong access codes from 127.0.0.1"), 1) << log;
  // A loop that outlasted the 1-s hold (a loaded machine) has its 6th
  // code compared, as it should be; only a quicker one shows the count.
  if (inHoldUntil - fifthSent < 1000) {
    // The total stays at 5 because codes answered during the hold are not counted as further wrong
    // ones.
    EXPECT_EQ(count("ends its holds, after 5 wrong codes"), 1) << log;
  }
}

}  // namespace
