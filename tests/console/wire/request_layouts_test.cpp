// Every payload the console writes, byte for byte against the layout the
// service reads: the listed fields at their offsets and every other byte
// zero, so a wrong offset, a wrong size or a byte left from elsewhere shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/records/byte_scrambler.h"
#include "console/wire/domain_telegrams.h"
#include "console/wire/management_records.h"
#include "console/wire/measurement_blocks.h"
#include "console/wire/power_commands.h"
#include "console/wire/self_test.h"
#include "console/wire/session_telegrams.h"
#include "console/wire/shutdown_timing.h"
#include "console/wire/ups_state.h"

namespace {

using namespace hx5console::wire;
using Bytes = std::vector<std::uint8_t>;

// A run of bytes expected at an offset. Fields that should be zero need no entry, because the
// expected payload starts out zeroed.
struct Field {
  std::size_t offset;
  Bytes bytes;
};

// Low byte first: 1500 is 0x05DC and becomes 0xDC, 0x05.
Bytes W(std::uint16_t value) { return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)}; }
// The NUL is not included; the zeroed rest of the expected payload stands for it and for the
// padding.
Bytes T(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The scrambled 50-byte field of a code, built the way the service builds
// what it compares: the clear text zero-padded, then scrambled.
Bytes ScrambledField(const std::string& code) {
  Bytes field(50, 0);
  // The copy is not bounded, so a code passed here must not be longer than 50 bytes.
  std::memcpy(field.data(), code.data(), code.size());
  // Scrambling covers the whole field, padding included, so it has to come after the copy and over
  // all 50 bytes.
  ScrambleBytes(field.data(), field.size());
  return field;
}

// One payload to check. The encoder is stored as a callable and runs inside the test, not while
// the table is built. The name becomes part of the test's name, so it must be unique and consist
// of letters, digits or underscores.
struct LayoutCase {
  const char* name;
  std::function<Payload()> encode;
  std::size_t size;
  std::vector<Field> fields;
};

// Both codes are made during static initialization, ahead of the table below. The lambdas name
// them without capturing, which works because they have namespace scope.
const AccessCodeField kCode = ScrambledCodeField("secret");
const AccessCodeField kNewCode = ScrambledCodeField("better");

// Limits are checked here along with offsets. A timer start of 99999 must go out as 30240. An
// address of 40 digits is cut to 31, so that byte 35 stays zero as the NUL before the port at 36.
// An expected word of zero is left out of the list: the group count answer has kind 0 and names
// only its count at offset 2. Authentication carries the same code twice, at 4 and at 54, whereas
// a code change puts the new one at 54.
const LayoutCase kCases[] = {
    {"MeterSet", [] { return EncodeMeterSetRequest(); }, 500, {}},
    {"Reboot29", [] { return EncodeRebootRequest(kCode); }, 54, {{0, ScrambledField("secret")}}},
    {"TimerStart30", [] { return EncodeTimerStartRequest(kCode, 1500); }, 54,
     {{0, ScrambledField("secret")}, {52, W(1500)}}},
    {"TimerStart30Furthest", [] { return EncodeTimerStartRequest(kCode, 99999); }, 54,
     {{0, ScrambledField("secret")}, {52, W(30240)}}},
    {"Shutdown31", [] { return EncodeShutdownRequest(kCode); }, 52, {{0, ScrambledField("secret")}}},
    {"StartNotice111", [] { return EncodeStartNotice("192.168.10.7", 40001); }, 160,
     {{2, W(0x12)}, {4, T("192.168.10.7")}, {36, W(40001)}}},
    {"StartNotice111LongAddressCut", [] { return EncodeStartNotice(std::string(40, '9'), 1); }, 160,
     {{2, W(0x12)}, {4, T(std::string(31, '9'))}, {36, W(1)}}},
    {"ConfigChanged112Completed", [] { return EncodeConfigChanged(true); }, 12,
     {{2, W(0x12)}, {4, W(0xFFFF)}, {6, W(0x11)}, {8, W(1)}, {10, W(2)}}},
    {"ConfigChanged112", [] { return EncodeConfigChanged(false); }, 12, {{2, W(0x12)}, {4, W(0xFFFF)}, {6, W(0x11)}}},
    {"SequenceEnd113", [] { return EncodeSequenceEnd(false); }, 4, {}},
    {"SequenceEnd113Cancelled", [] { return EncodeSequenceEnd(true); }, 4, {{0, W(1)}, {2, W(1)}}},
    {"GroupCount117Answer", [] { return EncodeCountAnswer(0, 1); }, 4, {{2, W(1)}}},
    {"SegmentCount119", [] { return EncodeCountRequest(kSegmentCountKind); }, 4, {{0, W(3)}}},
    {"SegmentCount119Answer", [] { return EncodeCountAnswer(kSegmentCountKind, 3); }, 4, {{0, W(3)}, {2, W(3)}}},
    {"DeviceCount121", [] { return EncodeCountRequest(kDeviceCountKind); }, 4, {{0, W(4)}}},
    {"Authenticate123", [] { return EncodeAuthenticate(kCode); }, 104,
     {{4, ScrambledField("secret")}, {54, ScrambledField("secret")}}},
    {"EndNotice128", [] { return EncodeEndNotice("10.0.0.2", 3070); }, 40,
     {{4, W(0x12)}, {6, T("10.0.0.2")}, {38, W(3070)}}},
    {"ContactSignals149", [] { return EncodeContactSignalsRequest(); }, 64, {{0, W(0xFFFF)}, {2, W(0xFFFF)}}},
    {"PowerState163", [] { return EncodePowerStateRequest(0, 0xFFFF); }, 512, {{2, W(0xFFFF)}}},
    {"SelfTestStart164", [] { return EncodeSelfTestStart(1, 2); }, 16, {{0, W(1)}, {2, W(2)}}},
    {"SelfTestRunning165Answer", [] { return EncodeSelfTestRunningAnswer(3, 4); }, 512, {{0, W(3)}, {2, W(4)}}},
    {"SelfTestResult166Answer", [] { return EncodeSelfTestResultAnswer(5, 6); }, 16, {{0, W(5)}, {2, W(6)}}},
    {"DomainConfigGet174", [] { return EncodeDomainConfigGet(3, 7, 1); }, 84, {{0, W(3)}, {2, W(7)}, {4, W(1)}}},
    {"DomainConfigSet175",
     [] {
       // Every member is given a nonzero value, so a field the encoder forgot shows up as a zero.
       // The addresses have 32 bytes each, 10 to 41 and 44 to 75, with the second entry's valid
       // word between them.
       return EncodeDomainConfig({.kindWord = 3, .secondWord = 9, .registered = 1, .alertLevel = 2,
                                  .entry1Valid = 1, .entry1Address = "172.16.0.1", .entry2Valid = 1,
                                  .entry2Address = "172.16.0.2", .entry1Port = 3069, .entry2Port = 3070,
                                  .entry1Force = 1, .entry2Force = 1});
     },
     84,
     {{0, W(3)}, {2, W(9)}, {4, W(1)}, {6, W(2)}, {8, W(1)}, {10, T("172.16.0.1")}, {42, W(1)},
      {44, T("172.16.0.2")}, {76, W(3069)}, {78, W(3070)}, {80, W(1)}, {82, W(1)}}},
    {"TimingCount178Domain", [] { return EncodeShutdownTimingCountRequest(TimingNode::kDomain); }, 8,
     {{0, W(3)}, {2, W(0xFFFF)}, {4, W(1)}}},
    {"TimingCount178Workgroup", [] { return EncodeShutdownTimingCountRequest(TimingNode::kWorkgroup); }, 8,
     {{0, W(2)}, {2, W(0xFFFF)}, {4, W(3)}}},
    {"TimingCount178Group", [] { return EncodeShutdownTimingCountRequest(TimingNode::kUpsGroup); }, 8,
     {{2, W(0xFFFF)}, {4, W(5)}}},
    {"TimingInfo180", [] { return EncodeShutdownTimingInfoRequest(); }, 1412, {{0, W(0xFFFF)}}},
    {"AccessCodeChange197",
     [] { return EncodeAccessCodeChange(CodeTarget::kWorkgroupController, 1, kCode, kNewCode); }, 104,
     {{0, W(2)}, {2, W(1)}, {4, ScrambledField("secret")}, {54, ScrambledField("better")}}},
    {"NodeConfig210", [] { return EncodeNodeConfigInquiry(3069, "192.168.0.40"); }, 178,
     {{0, W(0x31)}, {2, W(3069)}, {4, T("192.168.0.40")}}},
    {"DomainInquiry213", [] { return EncodeDomainOperationInquiry(DomainInquiryKind::kNoWizard); }, 4, {{0, W(2)}}},
    {"Cancel214", [] { return EncodeCancelNotice(CancelledKind::kConfigManagement); }, 10,
     {{0, W(0xFFFF)}, {2, W(0xFFFF)}, {4, W(0xFFFF)}, {6, W(0xFFFF)}, {8, W(3)}}},
    {"SelfTestHistory216", [] { return EncodeSelfTestHistoryRequest(8); }, 1244,
     {{0, W(0xFFFF)}, {2, W(0xFFFF)}, {4, W(0xFFFF)}, {6, W(8)}}},
};

// Adds nothing to the base; it gives the parameterized tests a suite name and GetParam().
class RequestLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(RequestLayout, WritesItsFieldsAndZeroElsewhere) {
  const LayoutCase& c = GetParam();
  Bytes expected(c.size, 0);
  for (const Field& field : c.fields) {
    // Checked before the copy, since a table entry reaching past the size would otherwise write
    // outside the vector.
    ASSERT_LE(field.offset + field.bytes.size(), expected.size());
    std::copy(field.bytes.begin(), field.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(field.offset));
  }
  // Comparing whole vectors covers the length as well as each byte, including those no field
  // names.
  EXPECT_EQ(c.encode(), expected);
}

// The generator replaces the default numeric suffixes with the case names, so a failure or a test
// filter names the telegram directly.
INSTANTIATE_TEST_SUITE_P(Console, RequestLayout, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The records the console answers with are sent at their full size,
// whatever it holds: a short record padded with zeros, a long one cut.
TEST(RecordAnswer, IsSentAtTheRecordsSize) {
  const Bytes shortRecord = {1, 2, 3};
  Bytes expected(kSegmentRecordSize, 0);
  std::copy(shortRecord.begin(), shortRecord.end(), expected.begin());
  // Three bytes must arrive first and zeros fill the rest up to the segment record's size.
  EXPECT_EQ(EncodeRecord(shortRecord, kSegmentRecordSize), expected);
  // Ten bytes more than the record holds; the surplus must be dropped from the end and not
  // lengthen the payload.
  const Bytes longRecord(kDeviceRecordSize + 10, 0x5A);
  EXPECT_EQ(EncodeRecord(longRecord, kDeviceRecordSize), Bytes(kDeviceRecordSize, 0x5A));
}

}  // namespace
