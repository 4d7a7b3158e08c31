/*
 * Writes records with m_ac_WriteLog into a temporary home and checks the binary log files and the
 * settings file that names the current generation. The node kind passed first selects the file
 * set: 0x11 and 0x13 go to VMMNILOG, 0x31 to VMDNILOG and 0x61 to VMKNILOG. NOW under GENERATION
 * in the set's .INF file is the number in the log's name. Several tests prepare that number or the
 * file sizes, write one record and look at which file received it. Record contents are compared
 * without the leading time, which changes from run to run.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"
#include "common/iiflog/log_record.h"
#include "platform/private_profile.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The record of WriteLog(kind, 6, nullptr, 0x13, "192.168.1.20", " 0001") after its time.
const Bytes kPeerStartedBody = {0x06, 0x13, 0, 0, 0, 0xC0, 0xA8, 0x01, 0x14, 0x05, ' ', '0', '0', '0', '1'};

class IifLogFiles : public ::testing::Test {
 protected:
  std::string LogPath(const std::string& name) const { return temp.home() + "IIFLOG/" + name; }
  Bytes ReadBytes(const std::string& name) const {
    const std::string text = hx5test::ReadFileText(LogPath(name));
    return Bytes(text.begin(), text.end());
  }
  std::string StoredGeneration(const char* settings) const {
    char value[16] = {};
    // "(none)" comes back when the file or the key is missing, so a missing entry cannot be
    // mistaken for a stored number.
    hx5::GetPrivateProfileString("GENERATION", "NOW", "(none)", value, sizeof value, LogPath(settings));
    return value;
  }
  // The parameter only chooses the file set. The 0x13 further on is the peer's kind and goes into
  // the record, so the body is the same for each set.
  int WritePeerStarted(int nodeKind) { return m_ac_WriteLog(nodeKind, 6, nullptr, 0x13, "192.168.1.20", " 0001"); }

  hx5test::TempRoot temp;
};

// The time is the first four bytes. A shorter or missing record gives an empty result, which fails
// the comparison instead of reading past the end.
Bytes WithoutTime(const Bytes& record) { return record.size() < 4 ? Bytes() : Bytes(record.begin() + 4, record.end()); }

std::int32_t TimeOf(const Bytes& record) {
  // The bytes are little-endian. The top one is widened to unsigned first, because shifting it as
  // an int could run into the sign bit.
  return static_cast<std::int32_t>(record[0] | record[1] << 8 | record[2] << 16 | static_cast<std::uint32_t>(record[3]) << 24);
}

TEST_F(IifLogFiles, FirstWriteCreatesFolderLogAndSettings) {
  m_ac_IFLogInit();
  // The two clock readings enclose the write, so the stored second must lie between them even if
  // the clock ticks meanwhile.
  const auto before = static_cast<std::int32_t>(std::time(nullptr));
  ASSERT_EQ(WritePeerStarted(0x13), 1);
  const auto after = static_cast<std::int32_t>(std::time(nullptr));
  m_ac_IFLogEnd();

  const Bytes log = ReadBytes("VMMNILOG1.LOG");
  // 19 bytes are 4 of time, 1 of event, 4 of node kind, 4 of address, 1 of text length and the 5
  // characters of " 0001".
  ASSERT_EQ(log.size(), 19u);
  EXPECT_EQ(WithoutTime(log), kPeerStartedBody);
  EXPECT_GE(TimeOf(log), before);
  EXPECT_LE(TimeOf(log), after);
  EXPECT_EQ(StoredGeneration("VMMNILOG.INF"), "1");
  EXPECT_FALSE(fs::exists(LogPath("VMMNILOG2.LOG")));
}

TEST_F(IifLogFiles, EmptyTelegramAppends22Bytes) {
  Bytes telegram(84, 0);
  telegram[0] = 0xD2;
  ASSERT_EQ(WritePeerStarted(0x11), 1);
  ASSERT_EQ(m_ac_WriteLog(0x11, 5, telegram.data(), 0, "", nullptr), 1);

  const Bytes log = ReadBytes("VMMNILOG1.LOG");
  ASSERT_EQ(log.size(), 19u + 22u);
  const Bytes record(log.begin() + 19, log.end());
  // After the event come the pass count 3 and one four-byte bit count per pass: 106, 27 and 31.
  // The data has the length of the last pass, 31 bits in 4 bytes, which makes 4 + 1 + 1 + 12 + 4 =
  // 22 bytes with the time.
  const Bytes expected = {0x05, 0x03, 106, 0, 0, 0, 27, 0, 0, 0, 31, 0, 0, 0, 0xF1, 0x47, 0x4E, 0x10};
  EXPECT_EQ(WithoutTime(record), expected);
}

TEST_F(IifLogFiles, RecordsNothingForOtherEventsAndNodeKinds) {
  Bytes telegram(84, 0);
  telegram[0] = 0xD2;
  struct Case {
    int nodeKind;
    unsigned char event;
    const void* message;
  } cases[] = {
      {0x12, 6, nullptr}, {0x51, 5, telegram.data()}, {0, 6, nullptr},
      {0x13, 0, nullptr}, {0x13, 4, nullptr},         {0x13, 10, nullptr},
      {0x13, 255, nullptr}, {0x13, 5, nullptr},  // a telegram event needs the telegram
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.nodeKind << " event " << int(c.event));
    EXPECT_EQ(m_ac_WriteLog(c.nodeKind, c.event, c.message, 0x13, "1.2.3.4", "x"), 0);
  }
  // A refused call must not even create the folder.
  EXPECT_FALSE(fs::exists(temp.home() + "IIFLOG"));
}

TEST_F(IifLogFiles, NullTextAndAddressAreEmpty) {
  ASSERT_EQ(m_ac_WriteLog(0x13, 9, nullptr, 0x11, nullptr, nullptr), 1);
  EXPECT_EQ(WithoutTime(ReadBytes("VMMNILOG1.LOG")), (Bytes{0x09, 0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(IifLogFiles, StoredGenerationIsUsedWhenValid) {
  // The highest generation is 2 for VMMNILOG and VMKNILOG and 10 for VMDNILOG. A number outside 1
  // to that limit, or one that is not a number, falls back to 1, and the 1 is written back to the
  // settings.
  struct Case {
    int nodeKind;
    const char* settings;
    std::string stored;
    const char* written;
    std::string storedAfter;
  } cases[] = {
      {0x13, "VMMNILOG.INF", "2", "VMMNILOG2.LOG", "2"},
      {0x13, "VMMNILOG.INF", "3", "VMMNILOG1.LOG", "1"},
      {0x13, "VMMNILOG.INF", "0", "VMMNILOG1.LOG", "1"},
      {0x13, "VMMNILOG.INF", "-2", "VMMNILOG1.LOG", "1"},
      {0x13, "VMMNILOG.INF", "two", "VMMNILOG1.LOG", "1"},
      {0x31, "VMDNILOG.INF", "10", "VMDNILOG10.LOG", "10"},
      {0x31, "VMDNILOG.INF", "11", "VMDNILOG1.LOG", "1"},
      {0x61, "VMKNILOG.INF", "2", "VMKNILOG2.LOG", "2"},
      {0x61, "VMKNILOG.INF", "5", "VMKNILOG1.LOG", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " NOW=" + c.stored);
    fs::remove_all(temp.home() + "IIFLOG");
    temp.WriteHomeFile(std::string("IIFLOG/") + c.settings, "[GENERATION]\r\nNOW=" + c.stored + "\r\n");
    ASSERT_EQ(WritePeerStarted(c.nodeKind), 1);
    EXPECT_EQ(WithoutTime(ReadBytes(c.written)), kPeerStartedBody);
    EXPECT_EQ(StoredGeneration(c.settings), c.storedAfter);
  }
}

TEST_F(IifLogFiles, SettingsAreOnlyRewrittenWhenTheGenerationChanges) {
  temp.WriteHomeFile("IIFLOG/VMMNILOG.INF", "[GENERATION]\r\nNOW=2\r\n");
  struct stat before;
  ASSERT_EQ(stat(LogPath("VMMNILOG.INF").c_str(), &before), 0);
  ASSERT_EQ(WritePeerStarted(0x13), 1);
  struct stat after;
  ASSERT_EQ(stat(LogPath("VMMNILOG.INF").c_str(), &after), 0);
  // A new inode would show that the file was replaced, a new modification time that it was written
  // in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(hx5test::ReadFileText(LogPath("VMMNILOG.INF")), "[GENERATION]\r\nNOW=2\r\n");
}

TEST_F(IifLogFiles, FullGenerationHandsOverToTheNextOneEmptied) {
  // The size must exceed this sum before the generation changes. A file of 2000019 bytes still
  // takes the record and grows to 2000038, while one of 2000020 is left as it is. The last
  // generation is followed by 1 again.
  constexpr std::uintmax_t kFull = 2000000 + 19;  // the limit plus the new record
  struct Case {
    int nodeKind;
    const char* settings;
    const char* current;
    std::string stored;
    std::uintmax_t size;
    const char* next;  // nullptr: the record stays in the current one
    std::string storedAfter;
  } cases[] = {
      {0x13, "VMMNILOG.INF", "VMMNILOG2.LOG", "2", kFull + 1, "VMMNILOG1.LOG", "1"},
      {0x13, "VMMNILOG.INF", "VMMNILOG2.LOG", "2", kFull, nullptr, "2"},
      {0x11, "VMMNILOG.INF", "VMMNILOG1.LOG", "1", kFull + 1000, "VMMNILOG2.LOG", "2"},
      {0x31, "VMDNILOG.INF", "VMDNILOG10.LOG", "10", kFull + 1, "VMDNILOG1.LOG", "1"},
      {0x31, "VMDNILOG.INF", "VMDNILOG4.LOG", "4", kFull + 1, "VMDNILOG5.LOG", "5"},
      {0x61, "VMKNILOG.INF", "VMKNILOG1.LOG", "1", kFull + 1, "VMKNILOG2.LOG", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " of " + std::to_string(c.size) + " bytes");
    fs::remove_all(temp.home() + "IIFLOG");
    temp.WriteHomeFile(std::string("IIFLOG/") + c.settings, "[GENERATION]\r\nNOW=" + c.stored + "\r\n");
    temp.WriteHomeFile(std::string("IIFLOG/") + c.current, "");
    fs::resize_file(LogPath(c.current), c.size);
    // The next file starts with old text, so finding exactly one record in it afterwards proves
    // that it was emptied and not appended to.
    if (c.next != nullptr) temp.WriteHomeFile(std::string("IIFLOG/") + c.next, "old records of a past round");

    ASSERT_EQ(WritePeerStarted(c.nodeKind), 1);
    if (c.next != nullptr) {
      EXPECT_EQ(WithoutTime(ReadBytes(c.next)), kPeerStartedBody);
      EXPECT_EQ(fs::file_size(LogPath(c.current)), c.size);
    } else {
      EXPECT_EQ(fs::file_size(LogPath(c.current)), c.size + 19);
    }
    EXPECT_EQ(StoredGeneration(c.settings), c.storedAfter);
  }
}

// Existing lower-case names must be reused. A second folder in capitals would split the log on a
// case-sensitive file system.
TEST_F(IifLogFiles, ExistingFilesAreFoundWithoutCase) {
  temp.WriteHomeFile("iiflog/vmmnilog1.log", "");
  ASSERT_EQ(WritePeerStarted(0x13), 1);
  EXPECT_EQ(fs::file_size(temp.home() + "iiflog/vmmnilog1.log"), 19u);
  EXPECT_FALSE(fs::exists(temp.home() + "IIFLOG"));
}

TEST_F(IifLogFiles, FileLockedElsewhereLosesTheRecord) {
  ASSERT_EQ(WritePeerStarted(0x13), 1);
  const Bytes before = ReadBytes("VMMNILOG1.LOG");
  // flock belongs to the open file description, so this separate open conflicts with the writer's
  // even inside one process.
  const int holder = open(LogPath("VMMNILOG1.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(WritePeerStarted(0x13), 0);
  EXPECT_EQ(ReadBytes("VMMNILOG1.LOG"), before);
  // A locked file counts as a lost record, not as a full one: the generation stays at 1.
  EXPECT_EQ(StoredGeneration("VMMNILOG.INF"), "1");

  close(holder);
  EXPECT_EQ(WritePeerStarted(0x13), 1);
  EXPECT_EQ(ReadBytes("VMMNILOG1.LOG").size(), 2 * before.size());
}

TEST_F(IifLogFiles, ConcurrentWritersKeepEveryRecordWhole) {
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Letter and length belong together: 10 times 'a', 50 times 'b', 90 times 'c' and 130 times
      // 'd'. A record mixed from two threads cannot match either pair.
      const std::string text(static_cast<std::size_t>(10 + t * 40), static_cast<char>('a' + t));
      for (int i = 0; i < kRecordsEach; ++i) m_ac_WriteLog(0x13, 7, nullptr, 0x11, "10.0.0.1", text.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  // The records take 200 * (24 + 64 + 104 + 144) = 67200 bytes, far below the size limit, so all
  // of them must be in generation 1.
  const Bytes log = ReadBytes("VMMNILOG1.LOG");
  int counts[kThreads] = {};
  std::size_t offset = 0;
  while (offset < log.size()) {
    hx5::iiflog::IifLogEntry entry;
    const auto read = hx5::iiflog::ReadIifLogRecord(std::span(log).subspan(offset), &entry);
    ASSERT_EQ(read.status, hx5::iiflog::ReadStatus::kOk) << "at " << offset;
    const int t = entry.text[0] - 'a';
    ASSERT_EQ(entry.text, std::string(static_cast<std::size_t>(10 + t * 40), static_cast<char>('a' + t)));
    ++counts[t];
    offset += read.size;
  }
  // The threads ignore the return value, so a record lost to a competing thread shows only in
  // these counts.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kRecordsEach) << "thread " << t;
}

}  // namespace
