// A record file rewritten by one process while another reads it: every read
// must see one whole record, and the bytes beyond the record must survive.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "common/ipc/ipc_data.h"
#include "support/temp_root.h"

namespace {

// A forked child rewrites the record at the start of a file through CIpcData while the parent
// keeps reading it through a CIpcData of its own. Each record is filled with one repeated byte
// value, so a read that mixes two writes shows up as unequal bytes. Two flags in shared memory let
// either side end the other's loop. Once the child has been reaped, the parent checks the final
// record and the tail behind it.
constexpr std::uint32_t kRecordSize = 1016;
constexpr std::size_t kFileSize = 1500;
constexpr int kWrites = 2000;
constexpr int kMaxReads = 200000;
constexpr std::uint8_t kPatternA = 0xAA;
constexpr std::uint8_t kPatternB = 0x55;

// Values run from 1 to 251 and repeat (index 250 gives 251, index 251 gives 1), so zeroed or
// shifted tail bytes show up.
std::string Tail() {
  std::string tail(kFileSize - kRecordSize, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 251 + 1);
  return tail;
}

// Needs size of at least 1, since data[0] is read first.
bool IsWholePattern(const std::uint8_t* data, std::size_t size) {
  if (data[0] != kPatternA && data[0] != kPatternB) return false;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != data[0]) return false;
  }
  return true;
}

struct SharedFlags {
  std::atomic<int> stop;
  std::atomic<int> writerDone;
};

// Runs in the child: never returns into the test framework.
[[noreturn]] void RunWriter(const std::string& path, SharedFlags* flags) {
  CIpcData record;
  record.SetFilePath(path);
  record.SetDataLength(kRecordSize);
  int failures = 0;
  for (int i = 0; i < kWrites && flags->stop.load() == 0; ++i) {
    // The first pass writes 0x55, which differs from the 0xAA the file starts with.
    std::memset(record.Data(), i % 2 == 0 ? kPatternB : kPatternA, kRecordSize);
    if (!record.WriteFile()) ++failures;
  }
  flags->writerDone.store(1);
  _exit(failures == 0 ? 0 : 1);
}

TEST(IpcDataConcurrency, ReaderNeverSeesAHalfWrittenRecord) {
  hx5test::TempRoot root;
  const std::string path = root.home() + "shared.dat";
  const std::string tail = Tail();
  hx5test::WriteFileText(path, std::string(kRecordSize, static_cast<char>(kPatternA)) + tail);

  // Mapped before fork so that both processes see the same flags; ordinary memory would be copied.
  void* shared = mmap(nullptr, sizeof(SharedFlags), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* flags = new (shared) SharedFlags{};

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunWriter(path, flags);

  CIpcData record;
  record.SetFilePath(path);
  record.SetDataLength(kRecordSize);
  int reads = 0, failedReads = 0, mixedReads = 0;
  // The read limit also ends the loop if the child dies before setting writerDone.
  while (flags->writerDone.load() == 0 && reads < kMaxReads) {
    ++reads;
    if (!record.ReadFile()) {
      ++failedReads;
    } else if (!IsWholePattern(record.Data(), kRecordSize)) {
      ++mixedReads;
    }
  }
  // Set before waitpid, so a child still writing stops after its current pass.
  flags->stop.store(1);

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  munmap(shared, sizeof(SharedFlags));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
  EXPECT_EQ(failedReads, 0) << "of " << reads << " reads";
  EXPECT_EQ(mixedReads, 0) << "of " << reads << " reads";

  const std::string finalFile = hx5test::ReadFileText(path);
  ASSERT_EQ(finalFile.size(), kFileSize);
  // Either pattern is accepted, because stop may end the writer after any pass.
  EXPECT_TRUE(IsWholePattern(reinterpret_cast<const std::uint8_t*>(finalFile.data()), kRecordSize));
  EXPECT_EQ(finalFile.substr(kRecordSize), tail);
}

}  // namespace
