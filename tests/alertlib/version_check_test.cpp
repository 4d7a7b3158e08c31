#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"

namespace {

// Places bytes right before an unreadable page, so reading one byte past
// them (past the NUL, or past an unterminated field) crashes the test.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::string& bytes) {
    pageSize_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * pageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    pages_ = static_cast<char*>(mapped);
    mprotect(pages_ + pageSize_, pageSize_, PROT_NONE);
    data_ = pages_ + pageSize_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(pages_, 2 * pageSize_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  const char* data() const { return data_; }

 private:
  std::size_t pageSize_ = 0;
  char* pages_ = nullptr;
  char* data_ = nullptr;
};

struct VersionCase {
  std::string bytes;  // as the field holds them; a text ends with its NUL
  bool expected;
};

std::string Text(const std::string& text) { return text + '\0'; }

// A field of `size` bytes without NUL: word and version start, filler up to
// a '.' at 46, minor "11" at 47-48, and "5"s from 49 on that would turn the
// minor into 115... if they were read.
std::string UnterminatedField(const std::string& start, std::size_t size) {
  std::string field = start;
  field.resize(46, 'x');
  field += ".11";
  field.resize(size, '5');
  return field;
}

void ExpectCases(bool (*check)(const char*), const std::vector<VersionCase>& cases) {
  for (const VersionCase& c : cases) {
    SCOPED_TRACE("text \"" + std::string(c.bytes.c_str()) + "\" (" + std::to_string(c.bytes.size()) + " bytes)");
    GuardedBytes guarded(c.bytes);
    EXPECT_EQ(check(guarded.data()), c.expected);
  }
}

TEST(UGManageVerCheck, DecidesFromVersionText) {
  const std::vector<VersionCase> cases = {
      // Monitoring service: at least 2.15, compared as numbers.
      {Text("ZEDude Ver 2.14"), false},
      {Text("ZEDude Ver 2.15"), true},
      {Text("ZEDude Ver 2.9"), false},
      {Text("ZEDude Ver 3.0"), true},
      {Text("ZEDude Ver 10.0"), true},
      {Text("ZEDude Ver 1.20"), false},
      {Text("ZEDude Ver 3"), true},
      {Text("ZEDude Ver 2"), false},
      // Texts that end before the major's position give 0.
      {Text("ZEDude"), false},
      {Text("ZEDude Ver"), false},
      // Begins-with wins over everything else, but only at the start.
      {Text("RORIzaduva"), true},
      {Text("RORIzaduva NAC Ver 1.0"), true},
      {Text("x RORIzaduva NAC"), false},
      // The card: at least 3.1, major read at position 16.
      {Text("Q-VM-LTB100 Ver 3.0"), false},
      {Text("Q-VM-LTB100 Ver 3.1"), true},
      {Text("Q-VM-LTB100 Ver 4.0"), true},
      {Text("Q-VM-LTB100 Ver 2.99"), false},
      {Text("Q-VM-LTB Ver 3.1"), false},
      // Other agent cards are refused, anything else is taken.
      {Text("NAC Ver 1.0"), false},
      {Text("Other NAC card"), false},
      {Text("Some agent Ver 1.0"), true},
      {Text(""), true},
      // Words only match at character boundaries: here 'N' and 'Z' are the
      // second bytes of katakana.
      {Text("クAC Ver 1.0"), true},
      {Text("セEDude Ver 1.0"), true},
      // Digit runs are cut to 15 characters: the 16th is never seen.
      {Text("ZEDude Ver " + std::string(14, '0') + "3.0"), true},
      {Text("ZEDude Ver " + std::string(15, '0') + "3.0"), false},
      {Text("ZEDude Ver 2." + std::string(13, '0') + "15"), true},
      {Text("ZEDude Ver 2." + std::string(14, '0') + "15"), false},
      {Text("ZEDude Ver " + std::string(40, '9')), true},
      // Unterminated fields are read no further than position 49.
      {UnterminatedField("ZEDude Ver 2", 60), false},
      {UnterminatedField("ZEDude Ver 2", 49), false},
      {UnterminatedField("ZEDude Ver 3", 49), true},
  };
  ExpectCases(D_cm_UGManageVerCheck, cases);
}

TEST(UDManageVerCheck, DecidesFromVersionText) {
  const std::vector<VersionCase> cases = {
      {Text("DADizezedad Ver 2.14"), false},
      {Text("DADizezedad Ver 2.15"), true},
      {Text("DADizezedad Ver 2.9"), false},
      {Text("DADizezedad Ver 3.0"), true},
      {Text("DADizezedad Ver 10.0"), true},
      {Text("DADizezedad"), false},
      {Text("DADizezedad Ver"), false},
      {Text("RARUdirevUrovezo"), true},
      {Text("RARUdirevUrovezo Ver 1.0"), true},
      // Without the word nothing is managed.
      {Text("ZEDude Ver 3.0"), false},
      {Text(""), false},
      {Text("ゥADizezedad Ver 3.0"), false},  // 'D' is the second byte of a katakana
      {Text("DADizezedad Ver " + std::string(15, '0') + "3.0"), false},
      {Text("DADizezedad Ver " + std::string(40, '9')), true},
      {UnterminatedField("DADizezedad Ver 2", 60), false},
      {UnterminatedField("DADizezedad Ver 2", 49), false},
      {UnterminatedField("DADizezedad Ver 3", 49), true},
  };
  ExpectCases(D_cm_UDManageVerCheck, cases);
}

TEST(ManageVerCheck, NullTextIsEmpty) {
  EXPECT_TRUE(D_cm_UGManageVerCheck(nullptr));
  EXPECT_FALSE(D_cm_UDManageVerCheck(nullptr));
}

}  // namespace
