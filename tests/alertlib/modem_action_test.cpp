/*
 * Drives modem requests through the real runner, queue and exported entry point, against a
 * scripted port and a clock that moves when someone sleeps, so waits of many seconds are checked
 * to the millisecond in no real time. The fixture installs clock and port factory before a test
 * and removes them after it. Ports made by the factory share one ModemScript: a write looks up its
 * answer there and queues the chunks with due times, and later reads take them once the clock has
 * got that far. The tests then compare what the script recorded and what was written to the log
 * files of a temporary program folder.
 */
#include "alertlib/modem_action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alertlib/hxaact.h"
#include "common/file_names.h"
#include "platform/cp932.h"
#include "support/temp_root.h"

namespace {

using hx5::alert::ActionKind;
using hx5::alert::ActionLog;
using hx5::alert::ModemQueue;
using hx5::alert::ModemRequest;
using testing::HasSubstr;

constexpr char kSeparator[] = "--------------------------------------------------";

// Time that passes only when someone waits.
class FakeClock : public hx5::alert::ActionClock {
 public:
  std::uint64_t NowMs() override { return now_.load(); }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }

 private:
  // Atomic because the entry-point test runs the action on another thread. The start value carries
  // no meaning, as the tests compare differences between times.
  std::atomic<std::uint64_t> now_{1000000};
};

// What a scripted modem answers to a line written to it: chunks of bytes,
// each arriving so many ms after the write.
using Answer = std::vector<std::pair<std::uint64_t, std::string>>;

// A modem behind every port the action opens, and what it saw.
struct ModemScript {
  // Keeps a reference, so the clock must outlive the script.
  explicit ModemScript(FakeClock& c) : clock(c) {}

  FakeClock& clock;
  // The key must match the written bytes exactly, so "ATZ\r" and "ATZ" are different entries. A
  // line without an entry gets no bytes back, which is how a silent modem is played.
  std::map<std::string, Answer> answers;  // by the line written
  int openError = 0;                      // Open fails with it
  // Compared with the name each step passes to Step(); an empty string matches none of them, so
  // every step succeeds.
  std::string failingStep;                // "ReadSettings", "ApplySettings" or "FlushInput"
  int stepError = EIO;

  // Taken by the port's methods, as the action may run on its own thread. The tests read the
  // records without it, so they must do so after the run has ended.
  std::mutex mutex;
  std::vector<std::string> opened;  // port names
  int closes = 0;
  std::vector<std::string> writes;
  std::vector<std::uint64_t> writeTimes;
  std::vector<std::uint64_t> readTimes;  // of reads that got bytes
  // Chunks still to be read, with the absolute time each falls due, in the order they were queued.
  std::vector<std::pair<std::uint64_t, std::string>> incoming;
};

// The action may make a new port for a new try, so everything that must survive a port lives in
// the shared script; the last error alone belongs to the port.
class ScriptedPort : public hx5::alert::ModemPort {
 public:
  explicit ScriptedPort(ModemScript& script) : s_(script) {}

  bool Open(std::string_view portName) override {
    std::lock_guard guard(s_.mutex);
    // Fails before the name is recorded, so `opened` lists successful opens alone and can be
    // compared with the number of closes.
    if (s_.openError != 0) return Fail(s_.openError);
    s_.opened.emplace_back(portName);
    return true;
  }
  bool ReadSettings() override { return Step("ReadSettings"); }
  bool ApplySettings(std::uint32_t baud) override {
    EXPECT_EQ(baud, 9600u);
    return Step("ApplySettings");
  }
  bool FlushInput() override { return Step("FlushInput"); }
  int BytesWaiting() override {
    std::lock_guard guard(s_.mutex);
    std::size_t bytes = 0;
    // Chunks not yet due are left out, so a caller sees 0 until it has slept long enough.
    for (const auto& [due, chunk] : s_.incoming) {
      if (due <= s_.clock.NowMs()) bytes += chunk.size();
    }
    return static_cast<int>(bytes);
  }
  long Read(void* buffer, std::size_t size) override {
    std::lock_guard guard(s_.mutex);
    std::string got;
    auto& in = s_.incoming;
    // Joins chunks that are due and splits one that does not fit. With room for 6 bytes and
    // "ATZ\r" and "\r\nOK\r\n" both due, it takes 4 bytes, then 2, and leaves "OK\r\n" at the
    // front for the next read. A chunk not yet due stops the loop, even if a later one is due.
    while (!in.empty() && in.front().first <= s_.clock.NowMs() && got.size() < size) {
      const std::size_t take = std::min(size - got.size(), in.front().second.size());
      got += in.front().second.substr(0, take);
      in.front().second.erase(0, take);
      if (in.front().second.empty()) in.erase(in.begin());
    }
    if (!got.empty()) s_.readTimes.push_back(s_.clock.NowMs());
    std::memcpy(buffer, got.data(), got.size());
    return static_cast<long>(got.size());
  }
  bool Write(const void* data, std::size_t size) override {
    std::lock_guard guard(s_.mutex);
    const std::string line(static_cast<const char*>(data), size);
    const std::uint64_t now = s_.clock.NowMs();
    s_.writes.push_back(line);
    s_.writeTimes.push_back(now);
    const auto found = s_.answers.find(line);
    if (found != s_.answers.end()) {
      // Delays become absolute times here: a write at 1000000 with delays 0 and 400 gives chunks
      // due at 1000000 and 1000400.
      for (const auto& [delay, chunk] : found->second) s_.incoming.emplace_back(now + delay, chunk);
    }
    return true;
  }
  bool Close() override {
    std::lock_guard guard(s_.mutex);
    ++s_.closes;
    // The queue is shared by all ports of a script, so an answer left unread must go here or the
    // next try would read it as its own.
    s_.incoming.clear();
    return true;
  }
  int lastError() const override { return error_; }

 private:
  bool Fail(int error) {
    error_ = error;
    return false;
  }
  bool Step(const char* name) {
    std::lock_guard guard(s_.mutex);
    // Fail() runs with the mutex held, which is fine because it touches nothing but the port's own
    // error and takes no lock.
    return s_.failingStep == name ? Fail(s_.stepError) : true;
  }

  ModemScript& s_;
  int error_ = 0;
};

// Echo of the line, then the answer in a read of its own.
Answer EchoThen(const std::string& line, const std::string& answer, std::uint64_t delay = 400) {
  return {{0, line}, {delay, answer}};
}

std::vector<std::string> Repeat(int times, const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

std::string ErrorLine(int error) { return std::string("エラー:") + std::strerror(error); }

// The modem log's lines in a program folder, oldest first, without their
// time stamps ("YYYY/MM/DD hh:mm ").
std::vector<std::string> LogLinesIn(const std::string& home) {
  const std::string log = hx5test::ReadFileText(home + hx5::files::kModemLog);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The text ends at the first NUL byte, if there is one, and whatever follows in the file is
  // ignored.
  while (at < log.size() && log[at] != '\0') {
    std::size_t end = log.find("\r\n", at);
    // A last line without CR LF runs to the end of the text; `at` then lands past the size and the
    // loop ends.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    EXPECT_GE(line.size(), 17u) << line;
    // The stamp takes 17 bytes: 10 for the date, a space, 5 for the time, a space. A shorter line
    // has already failed the check above and is kept whole, because substr(17) would throw on it.
    lines.push_back(line.size() >= 17 ? line.substr(17) : line);
    at = end + 2;
  }
  // The file holds the newest line first, so the lines are turned round to read in the order they
  // were logged.
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// Lines as UTF-8, so failures read well.
std::vector<std::string> Utf8(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // Expected and logged lines both go through this conversion, so they stay comparable.
  for (const std::string& line : lines) out.push_back(hx5::cp932::ToUtf8(line));
  return out;
}

class ModemActionTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::alert::SetActionClockForTest(&clock_);
    hx5::alert::SetModemPortFactoryForTest(
        [this] { return std::make_unique<ScriptedPort>(script_); });
  }
  // Runs before the members are destroyed, so neither the clock pointer nor the factory's captured
  // `this` is left behind pointing at a dead fixture.
  void TearDown() override {
    hx5::alert::SetModemPortFactoryForTest(nullptr);
    hx5::alert::SetActionClockForTest(nullptr);
  }

  void Run(const std::string& port, const std::string& text) {
    ActionLog log(ActionKind::kModem);
    hx5::alert::RunModemRequests(log, {port, text});
  }

  std::vector<std::string> LogLines() const { return LogLinesIn(temp_.home()); }

  std::string QueuePath() const { return temp_.home() + hx5::files::kModemQueue; }

  static std::string Record(const std::string& port, const std::string& text) {
    // The zero fill ends both fields and pads the record to its fixed size. Each replace swaps in
    // as many bytes as it takes out, which keeps that size as long as the text fits behind
    // kPortField; a longer one would make the record grow and shift those after it.
    std::string record(ModemQueue::kRecordSize, '\0');
    record.replace(0, port.size(), port);
    record.replace(ModemQueue::kPortField, text.size(), text);
    return record;
  }

  hx5test::TempRoot temp_;
  FakeClock clock_;
  // Must stay below clock_, whose reference it takes: members are built in the order they are
  // declared.
  ModemScript script_{clock_};
};

// One request and what it must leave behind. `log` may omit the closing separator, which the test
// then adds.
struct SendCase {
  const char* name;
  std::string text;
  std::map<std::string, Answer> answers;
  int openError;
  std::string failingStep;
  std::vector<std::string> writes;
  std::vector<std::string> log;
};

TEST_F(ModemActionTest, RequestsAreSentAndLoggedAsTheTextAsks) {
  const std::string opened = "通信ポートNo=COM3";
  // The lines of a single try. A case that fails four times expects them four times over, here 12
  // lines, and then one separator for the whole request.
  const std::vector<std::string> busyTry = {opened, ">>入力コマンド=ATX", ">モデム応答：BUSY"};
  const std::vector<std::string> missingTry = {"通信ポートオープン出来ません。ポートNo=COM3",
                                               ErrorLine(ENOENT)};
  const std::vector<std::string> silentTry = {opened, "モデムからの応答ありません。"};
  const std::vector<std::string> setupTry = {opened, "通信デバイスの構成(SetCommState)出来ません",
                                             ErrorLine(EIO)};
  // "ATZ" without CR has an answer too, so the cases with an unended last piece show that the
  // action does not wait for an answer even when one would come.
  const std::map<std::string, Answer> modem = {
      {"ATZ\r", EchoThen("ATZ\r", "\r\nOK\r\n")},
      {"ATH\r", EchoThen("ATH\r", "\r\nOK\r\n")},
      {"ATZ", EchoThen("ATZ", "\r\nOK\r\n")},
      {"ATX\r", EchoThen("ATX\r", "\r\nBUSY\r\n")},
  };

  // The expected writes show how a text is cut: LF ends a line and is dropped, while CR is sent
  // along, so "ATZ\r\n" goes out as "ATZ\r". In "ATZ\r\n\nATH\r\n" the second piece is empty, so
  // ATH is never sent and the request still counts as done, without another try.
  const SendCase kCases[] = {
      {"every line ended by LF is sent and answered",
       "ATZ\r\nATH\r\n",
       modem,
       0,
       "",
       {"ATZ\r", "ATH\r"},
       {opened, ">>入力コマンド=ATZ", ">モデム応答：OK", ">>入力コマンド=ATH", ">モデム応答：OK",
        kSeparator}},
      {"a last piece without LF is sent without waiting",
       "ATZ\r\nATZ",
       modem,
       0,
       "",
       {"ATZ\r", "ATZ"},
       {opened, ">>入力コマンド=ATZ", ">モデム応答：OK", "入力コマンド=ATZ", kSeparator}},
      {"a text without LF is one line",
       "ATZ",
       modem,
       0,
       "",
       {"ATZ"},
       {opened, "入力コマンド=ATZ", kSeparator}},
      {"an empty line ends the sending",
       "ATZ\r\n\nATH\r\n",
       modem,
       0,
       "",
       {"ATZ\r"},
       {opened, ">>入力コマンド=ATZ", ">モデム応答：OK", kSeparator}},
      {"a busy modem fails all four tries", "ATX\r\n", modem, 0, "", Repeat(4, {"ATX\r"}),
       Repeat(4, busyTry)},
      {"a silent modem fails all four tries",
       "ATZ\r\n",
       {},
       0,
       "",
       Repeat(4, {"ATZ\r"}),
       Repeat(4, silentTry)},
      {"a missing port is tried four times",
       "ATZ\r\n",
       modem,
       ENOENT,
       "",
       {},
       Repeat(4, missingTry)},
      {"a port that cannot be set up is closed again",
       "ATZ\r\n",
       modem,
       0,
       "ApplySettings",
       {},
       Repeat(4, setupTry)},
      {"an empty text opens nothing",
       "",
       modem,
       0,
       "",
       {},
       {"通信ポートまたは送信文字列が設定されていません。", kSeparator}},
  };
  for (const SendCase& c : kCases) {
    SCOPED_TRACE(c.name);
    hx5test::TempRoot temp;  // a fresh log per case
    ModemScript script(clock_);
    script.answers = c.answers;
    script.openError = c.openError;
    script.failingStep = c.failingStep;
    // Captures a script local to this pass of the loop. The next pass replaces the factory before
    // it runs anything, and TearDown removes the last one.
    hx5::alert::SetModemPortFactoryForTest(
        [&script] { return std::make_unique<ScriptedPort>(script); });

    ActionLog log(ActionKind::kModem);
    hx5::alert::RunModemRequests(log, {"COM3", c.text});

    std::vector<std::string> expectedLog = c.log;
    // The separator closes a request, not a try, so it is expected once even after four failed
    // tries.
    if (expectedLog.back() != kSeparator) expectedLog.push_back(kSeparator);
    EXPECT_EQ(Utf8(LogLinesIn(temp.home())), Utf8(expectedLog));
    EXPECT_EQ(script.writes, c.writes);
    // Holds for failures too: a missing port gives 0 and 0, a port whose settings fail gives 4 and
    // 4.
    EXPECT_EQ(script.closes, static_cast<int>(script.opened.size()));
  }
}

// The two cases lie on either side of the limit. An answer due 30,000 ms after the write is still
// read at that moment; one due after 40,000 ms is missed, because the run ends at 35,000.
TEST_F(ModemActionTest, ADialWaitsTwentyFiveSecondsAndAllowsThirtyFive) {
  const struct {
    std::uint64_t answerAfter;
    std::uint64_t waitEnds;  // after the write
    std::vector<std::string> log;
  } kCases[] = {
      {30000,
       30000,
       {"通信ポートNo=COM3", ">>入力コマンド=ATD123", ">モデム応答：CONNECT", kSeparator}},
      // Too late: the echo is all there is, and it is left over.
      {40000, 35000, {"通信ポートNo=COM3", ".入力コマンド=ATD123\r", kSeparator}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answerAfter);
    hx5test::TempRoot temp;
    ModemScript script(clock_);
    script.answers["ATD123\r"] = EchoThen("ATD123\r", "\r\nCONNECT\r\n", c.answerAfter);
    hx5::alert::SetModemPortFactoryForTest(
        [&script] { return std::make_unique<ScriptedPort>(script); });

    ActionLog log(ActionKind::kModem);
    hx5::alert::RunModemRequests(log, {"COM3", "ATD123\r\n"});

    // The echo counts as an answer, so one try is all.
    ASSERT_EQ(script.writeTimes.size(), 1u);
    const std::uint64_t written = script.writeTimes[0];
    ASSERT_GE(script.readTimes.size(), 1u);
    // The echo is due at the moment of the write, yet the first read comes 250 ms later. The clock
    // moves by sleeps alone, so the value can be checked exactly.
    EXPECT_EQ(script.readTimes[0] - written, 250u);
    if (c.answerAfter < 35000) {
      ASSERT_EQ(script.readTimes.size(), 2u);
      EXPECT_EQ(script.readTimes[1] - written, c.answerAfter);
    }
    // The request runs on the test's thread and nothing sleeps after the wait, so the clock still
    // shows when the wait ended.
    EXPECT_EQ(clock_.NowMs() - written, c.waitEnds);
    EXPECT_EQ(Utf8(LogLinesIn(temp.home())), Utf8(c.log));
  }
}

TEST_F(ModemActionTest, EndlessRepliesAreCappedBeforeLogging) {
  // 6,000 bytes of two-character pieces, then the answer.
  std::string flood;
  while (flood.size() < 6000) flood += "XY\r";
  // The loop above adds 3 bytes at a time, so the flood is 2,000 pieces, all due at once, and the
  // real answer follows 400 ms later.
  script_.answers["ATZ\r"] = {{0, flood}, {400, "\r\nOK\r\n"}};
  Run("COM3", "ATZ\r\n");

  const std::vector<std::string> lines = LogLines();
  // Unbounded, every piece would be a line of its own.
  EXPECT_LT(lines.size(), 100u);
  // The cap is 148 bytes with the 17-byte stamp, so 131 remain here. The lines are measured as
  // logged, since UTF-8 would change their length.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 148u - 17u);
  EXPECT_EQ(lines.front(), "通信ポートNo=COM3");
  EXPECT_EQ(lines.back(), kSeparator);
}

TEST_F(ModemActionTest, ReplyLinesDropSingleCharactersAndTrimLineFeeds) {
  ActionLog log(ActionKind::kModem);
  // "A" comes out bare, while the longer pieces get the answer prefix. The line feeds around "NO"
  // are trimmed, blank pieces log nothing, and no separator appears because that belongs to the
  // request.
  hx5::alert::LogModemReplyLines(log, "\r\nA\r\nCONNECT 9600\r\n\r\nNO\n\n\r\n");
  EXPECT_EQ(Utf8(LogLines()), Utf8({"A", ">モデム応答：CONNECT 9600", ">モデム応答：NO"}));
}

TEST_F(ModemActionTest, OverLongTextsAreRefusedWhole) {
  // Both lengths are one byte over the limit: 63 bytes for the port name, 4068 for the text. The
  // logged number is the length that was refused.
  const struct {
    std::string port;
    std::string text;
    const char* logged;
  } kCases[] = {
      {std::string(64, 'C'), "ATZ\r\n", "通信ポート名が長すぎます。(64バイト)"},
      {"COM3", std::string(4069, 'A'), "送信文字列が長すぎます。(4069バイト)"},
  };
  for (const auto& c : kCases) {
    hx5test::TempRoot temp;
    ActionLog log(ActionKind::kModem);
    hx5::alert::RunModemRequests(log, {c.port, c.text});
    EXPECT_EQ(Utf8(LogLinesIn(temp.home())), Utf8({c.logged, kSeparator}));
    EXPECT_THAT(temp.DiagLogText(), HasSubstr("modem request refused"));
    // The queue keeps the same limits, so a request refused when run directly cannot get in
    // through the file either.
    EXPECT_FALSE(ModemQueue().Append({c.port, c.text}));
  }
  EXPECT_TRUE(script_.opened.empty());
  // The limits themselves are fine.
  EXPECT_TRUE(ModemQueue().Append({std::string(63, 'C'), std::string(4068, 'A')}));
}

TEST_F(ModemActionTest, QueuedRequestsAreCarriedOutByTheNextHolder) {
  script_.answers["ATZ\r"] = EchoThen("ATZ\r", "\r\nOK\r\n");
  ASSERT_TRUE(ModemQueue().Append({"COM4", "ATZ\r\n"}));
  ASSERT_TRUE(ModemQueue().Append({"COM5", ""}));
  ASSERT_TRUE(ModemQueue().Append({"COM6", "ATZ\r\n"}));
  // Records have a fixed size, so the one with an empty text takes as much room as the others.
  EXPECT_EQ(hx5test::ReadFileText(QueuePath()).size(), 3 * ModemQueue::kRecordSize);

  Run("COM3", "ATZ\r\n");

  // The run serves its own request first and then the queue in the order of appending. COM5 is
  // missing because its empty text opens no port, though it still gets its log lines below.
  EXPECT_EQ(script_.opened, (std::vector<std::string>{"COM3", "COM4", "COM6"}));
  const std::vector<std::string> ok = {">>入力コマンド=ATZ", ">モデム応答：OK", kSeparator};
  std::vector<std::string> expected;
  for (const char* port : {"COM3", "COM4"}) {
    expected.push_back(std::string("通信ポートNo=") + port);
    expected.insert(expected.end(), ok.begin(), ok.end());
  }
  expected.push_back("通信ポートまたは送信文字列が設定されていません。");
  expected.push_back(kSeparator);
  expected.push_back("通信ポートNo=COM6");
  expected.insert(expected.end(), ok.begin(), ok.end());
  EXPECT_EQ(Utf8(LogLines()), Utf8(expected));
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
}

TEST_F(ModemActionTest, RecordsBeyondOnePassStayForTheNext) {
  std::string file;
  // The checks below put a pass at 2,100 records, so the file holds numbers 0 to 2101 and two are
  // left over. The number in the text identifies a record, as the port names repeat after 256.
  for (std::size_t i = 0; i < ModemQueue::kRecordsPerPass + 2; ++i) {
    file += Record("COM" + std::to_string(i % 256 + 1), "AT" + std::to_string(i) + "\r\n");
  }
  hx5test::WriteFileText(QueuePath(), file);

  ModemQueue queue;
  ModemQueue::Batch first = queue.Take();
  ASSERT_EQ(first.requests.size(), ModemQueue::kRecordsPerPass);
  EXPECT_EQ(first.requests.front().text, "AT0\r\n");
  EXPECT_EQ(first.requests.back().text, "AT2099\r\n");
  EXPECT_EQ(first.unreadable, 0);
  // What is left must be the last two records byte for byte, moved to the front of the file.
  EXPECT_EQ(hx5test::ReadFileText(QueuePath()),
            file.substr(ModemQueue::kRecordsPerPass * ModemQueue::kRecordSize));

  // An append between passes lands behind what is left.
  ASSERT_TRUE(queue.Append({"COM9", "ATLATE\r\n"}));
  ModemQueue::Batch second = queue.Take();
  ASSERT_EQ(second.requests.size(), 3u);
  EXPECT_EQ(second.requests[0].portName, "COM53");  // record 2100: 2100 % 256 + 1
  EXPECT_EQ(second.requests[1].text, "AT2101\r\n");
  EXPECT_EQ(second.requests[2].text, "ATLATE\r\n");
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
  // With the file gone, Take gives an empty batch, so a caller needs no check of its own.
  EXPECT_TRUE(queue.Take().requests.empty());
}

TEST_F(ModemActionTest, APartialOrGarbledRecordIsSkippedAndReported) {
  script_.answers["ATZ\r"] = EchoThen("ATZ\r", "\r\nOK\r\n");
  std::string garbled = Record("COM7", "ATZ\r\n");
  // Fills the whole port field, so no NUL is left to end the name. The text behind it stays valid,
  // and the record must be refused all the same.
  garbled.replace(0, ModemQueue::kPortField, std::string(ModemQueue::kPortField, 'C'));  // no end
  hx5test::WriteFileText(
      QueuePath(), Record("COM4", "ATZ\r\n") + garbled + Record("COM5", "ATZ\r\n").substr(0, 100));

  Run("COM3", "ATZ\r\n");

  EXPECT_EQ(script_.opened, (std::vector<std::string>{"COM3", "COM4"}));
  const std::vector<std::string> lines = LogLines();
  // One error line for each of the two bad records; COM4, which stands before them, is carried out
  // as usual.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CmndGetFileData エラー"), 2);
  EXPECT_EQ(lines.back(), kSeparator);
  const std::string diag = temp_.DiagLogText();
  EXPECT_THAT(diag, HasSubstr("partial record of 100 bytes"));
  // Records are counted from 1 here, and the garbled one is the second in the file.
  EXPECT_THAT(diag, HasSubstr("record 2 is garbled"));
  // Bad records go with the file, so the next holder does not meet and report them again.
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
}

TEST_F(ModemActionTest, TheEntryPointRunsTheRequestOnItsOwnThread) {
  script_.answers["ATZ\r"] = EchoThen("ATZ\r", "\r\nOK\r\n");
  EXPECT_EQ(D_cm_ModemCommand("COM3", "ATZ\r\n"), 1);
  // The call returns before the work is done, so the test waits here: the second request must not
  // mix its lines with the first, and the script must not be in use when the log is read.
  ASSERT_TRUE(hx5::alert::WaitForActions(10000));
  // Null pointers count as empty texts. The call still returns 1, and the refusal shows in the log
  // alone.
  EXPECT_EQ(D_cm_ModemCommand(nullptr, nullptr), 1);
  ASSERT_TRUE(hx5::alert::WaitForActions(10000));

  EXPECT_EQ(Utf8(LogLines()),
            Utf8({"通信ポートNo=COM3", ">>入力コマンド=ATZ", ">モデム応答：OK", kSeparator,
                  "通信ポートまたは送信文字列が設定されていません。", kSeparator}));
}

}  // namespace
