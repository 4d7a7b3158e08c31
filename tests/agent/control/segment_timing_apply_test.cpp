// A console's shutdown timings applied to the device table and the load
// segments: the timing for all segments reaches every valid device and
// keeps each device's own index; a series sets each segment's values and
// the records of the devices it lists, moving a device that a segment
// lists under itself; segments with devices never count down themselves.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/control/segment_timing_apply.h"
#include "agent/control/timing_receive_buffer.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "support/temp_root.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSegmentsInUse = 3;
// Segments 0 and 2 are switchable, segment 1 is not.
constexpr std::array<std::uint8_t, kSegmentsInUse> kSwitchable{1, 0, 1};

// The order matters to the tables below: {7, 1, 9} is delay 7, switchable, state 9.
struct Header {
  std::uint16_t delay;
  std::uint8_t switchable;
  std::uint16_t state;
};

// Lays out a timing header as the code under test reads it: segment at 0, delay at 4, the
// switchable byte at 6, state at 8 and the record count at 10. Bytes that are not written stay
// zero.
Bytes HeaderBytes(std::uint16_t segment, const Header& header, int count) {
  Bytes bytes(CHx5mTimingReceiveBuffer::kHeaderSize, 0);
  WriteU16(bytes.data(), 0, segment);
  WriteU16(bytes.data(), 4, header.delay);
  bytes[6] = header.switchable;
  WriteU16(bytes.data(), 8, header.state);
  WriteU16(bytes.data(), 10, static_cast<std::uint16_t>(count));
  return bytes;
}

// A timing record for device index `index` whose other bytes are `fill`.
Bytes TimingRecord(std::uint16_t index, std::uint8_t fill) {
  Bytes record(CLoadObject::kTimingSize, fill);
  // Written after the fill, so the index replaces the first two fill bytes and the rest of the
  // record shows whose timing it is.
  WriteU16(record.data(), 0, index);
  return record;
}

// A device table and segment schedule of three segments in use.
struct World {
  // Leaves segment 2 without a device on purpose: it is the one whose own delay can be seen to
  // take effect, while segments 0 and 1 have devices and are expected at 1000.
  World() {
    devices_.SetDefaults();
    // Index, node kind, segment: the controller and a member on segment
    // 0, a member on segment 1, and on segment 1 a record of no kind the
    // service manages.
    AddDevice(0, CLoadObject::kNodeKindController, 0);
    AddDevice(1, CLoadObject::kNodeKindMember, 0);
    AddDevice(2, CLoadObject::kNodeKindMember, 1);
    // In use and with a timing of its own, but of kind 0, so the tests can check that being in use
    // is not enough to be given a new timing.
    AddDevice(3, 0, 1);
    segments_.SetDefaults();
    for (int s = 0; s < kSegmentsInUse; ++s) {
      std::uint8_t* entry = segments_.GetSegment(s);
      WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
      WriteU16(entry, CSegmentData::kEntryInUse, 1);
      segments_.Data()[CSegmentData::kSwitchableOffset + static_cast<std::size_t>(s)] = kSwitchable[static_cast<std::size_t>(s)];
      // 55 appears in no header of the tests, so a segment that still has it was not touched.
      WriteU16(segments_.Data(), CSegmentData::kPowerFailDelayOffset + 2 * static_cast<std::size_t>(s), 55);
    }
  }

  // The slot is also written as the record's index, so in these tests a timing record for index 1
  // means the device in slot 1. The 0xA0 fill marks a timing that nothing has replaced.
  void AddDevice(int slot, std::uint16_t kind, std::uint16_t segment) {
    std::uint8_t* record = devices_.GetDevice(slot);
    WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    WriteU16(record, CLoadObject::kInUseField, 1);
    WriteU16(record, CLoadObject::kDeviceTypeField, kind);
    WriteU16(record, CLoadObject::kNodeKindField, kind);
    WriteU16(record, CLoadObject::kSegmentField, segment);
    const Bytes timing = TimingRecord(static_cast<std::uint16_t>(slot), 0xA0);
    std::memcpy(devices_.GetDeviceTiming(slot), timing.data(), timing.size());
  }
  // Sets the states directly in the schedule, for switchable and other segments alike, to give a
  // case its starting point.
  void SetScheduledStates(std::uint16_t state) {
    for (int s = 0; s < kSegmentsInUse; ++s) {
      WriteU16(segments_.Data(), CSegmentData::kScheduledStateOffset + 2 * static_cast<std::size_t>(s), state);
    }
  }
  Bytes Timing(int slot) const {
    const std::uint8_t* timing = devices_.GetDeviceTiming(slot);
    return Bytes(timing, timing + CLoadObject::kTimingSize);
  }
  std::array<std::uint16_t, kSegmentsInUse> Delays() const {
    std::array<std::uint16_t, kSegmentsInUse> delays{};
    for (int s = 0; s < kSegmentsInUse; ++s) delays[static_cast<std::size_t>(s)] = segments_.GetPowerFailDelay(s);
    return delays;
  }
  std::array<std::uint16_t, kSegmentsInUse> States() const {
    std::array<std::uint16_t, kSegmentsInUse> states{};
    for (int s = 0; s < kSegmentsInUse; ++s) states[static_cast<std::size_t>(s)] = segments_.GetScheduledState(s);
    return states;
  }

  // Feeds the buffer one part per segment; `inUse` as the buffer is told.
  SegmentTimingChange ApplySeries(const std::vector<std::pair<Header, std::vector<Bytes>>>& parts, int inUse) {
    // A new buffer for each series, so no part of an earlier one can count as received.
    CHx5mTimingReceiveBuffer buffer;
    for (std::size_t s = 0; s < parts.size(); ++s) {
      Bytes records;
      // The records of a part lie one after the other without gaps, and their number goes into
      // both the header and the part.
      for (const Bytes& record : parts[s].second) records.insert(records.end(), record.begin(), record.end());
      const Bytes header = HeaderBytes(static_cast<std::uint16_t>(s), parts[s].first, static_cast<int>(parts[s].second.size()));
      // The part points into header and records, which live only until the end of this pass, so it
      // must be handed over within the pass.
      CHx5mTimingReceiveBuffer::Part part{static_cast<std::uint16_t>(s), 0, 0, header.data(), records.data(),
                                          static_cast<int>(parts[s].second.size())};
      std::string why;
      buffer.Take(part, inUse, why);
    }
    return ApplySegmentTimings(buffer, devices_, segments_, group_);
  }

  CLoadObject devices_;
  CSegmentData segments_;
  CHx5mGroupData group_;
};

class SegmentTimingApplyTest : public testing::Test {
 protected:
  hx5test::TempRoot temp_;
};

TEST_F(SegmentTimingApplyTest, TheTimingForAllSegmentsReachesEveryValidDevice) {
  const struct {
    const char* what;
    std::uint16_t statesBefore;
    Header header;
    // In the first row segments 0 and 1 get 1000 because they have devices, and only the empty
    // segment 2 gets the header's 7.
    std::array<std::uint16_t, kSegmentsInUse> delays;
    std::array<std::uint16_t, kSegmentsInUse> states;
    // Follows from the states before and the state each segment counts as getting. In the last row
    // the header switches nothing, so each counts as 0 against the 4 it had: that is a change,
    // although the stored 4s stay. In the second row 0 meets 0, so there is none.
    bool switchTimesChanged;
  } cases[] = {
      // Segments 0 and 1 have devices; only switchable segments take the state.
      {"a switchable header", 0, {7, 1, 9}, {1000, 1000, 7}, {9, 0, 9}, true},
      {"a header that switches nothing", 0, {7, 0, 9}, {1000, 1000, 7}, {0, 0, 0}, false},
      // A segment that gets no new state counts as 0.
      {"states dropped", 4, {8, 0, 9}, {1000, 1000, 8}, {4, 4, 4}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.SetScheduledStates(c.statesBefore);
    const Bytes header = HeaderBytes(0xFFFF, c.header, 1);
    // Index 77 belongs to no device in the table, so a record copied whole, index included, would
    // show up in the comparison below.
    const Bytes common = TimingRecord(77, 0x5C);
    const SegmentTimingChange change =
        ApplyTimingToAllSegments(header.data(), common.data(), world.devices_, world.segments_, world.group_);
    EXPECT_EQ(world.Delays(), c.delays);
    EXPECT_EQ(world.States(), c.states);
    EXPECT_EQ(change.switchTimesChanged, c.switchTimesChanged);
    EXPECT_FALSE(change.deviceMoved);
    for (int slot : {0, 1, 2}) {
      // The expected record has the new fill but the device's own slot as index.
      EXPECT_EQ(world.Timing(slot), TimingRecord(static_cast<std::uint16_t>(slot), 0x5C)) << slot;
    }
    EXPECT_EQ(world.Timing(3), TimingRecord(3, 0xA0)) << "not a device the service manages";
  }
}

// Each part's position in the list is its segment number. The headers all say switchable, yet
// segment 1 keeps state 0 in every row, because the schedule's own flag for it is off.
TEST_F(SegmentTimingApplyTest, ASeriesSetsEachSegmentAndTheDevicesItLists) {
  const Bytes first = TimingRecord(1, 0x11);
  const Bytes second = TimingRecord(2, 0x22);
  const struct {
    const char* what;
    std::vector<std::pair<Header, std::vector<Bytes>>> parts;
    int inUse;
    std::array<std::uint16_t, kSegmentsInUse> delays;
    std::array<std::uint16_t, kSegmentsInUse> states;
    // The segments of slots 0 to 2 afterwards. In the second row device 1 is listed under segment
    // 1 and so goes from 0 to 1; segment 0 still has the controller and therefore stays at 1000.
    std::array<std::uint16_t, 3> deviceSegments;
    bool moved;
    // Counts listed records that match no managed device. The third row gives 2: index 9 is not in
    // the table, and index 3 is there but of kind 0.
    int withoutDevice;
    // The last row sends two parts and tells the buffer that two segments are in use, while the
    // schedule has three. Segment 2 is then counted here and keeps delay 55 and state 0.
    int notReceived;
  } cases[] = {
      {"each device on its own segment",
       {{{3, 1, 4}, {first}}, {{6, 1, 4}, {second}}, {{8, 1, 5}, {}}},
       kSegmentsInUse, {1000, 1000, 8}, {4, 0, 5}, {0, 0, 1}, false, 0, 0},
      {"a member listed under another segment moves there",
       {{{3, 1, 4}, {}}, {{6, 1, 4}, {first, second}}, {{8, 1, 5}, {}}},
       kSegmentsInUse, {1000, 1000, 8}, {4, 0, 5}, {0, 1, 1}, true, 0, 0},
      {"records that name no managed device change nothing",
       {{{3, 1, 4}, {TimingRecord(9, 0x99), TimingRecord(3, 0x33)}}, {{6, 1, 4}, {}}, {{8, 1, 5}, {}}},
       kSegmentsInUse, {1000, 1000, 8}, {4, 0, 5}, {0, 0, 1}, false, 2, 0},
      {"a segment the series left out keeps its values",
       {{{3, 1, 4}, {first}}, {{6, 1, 4}, {second}}},
       2, {1000, 1000, 55}, {4, 0, 0}, {0, 0, 1}, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, since a row can move a device and would change the start of the
    // next.
    World fresh;
    const SegmentTimingChange change = fresh.ApplySeries(c.parts, c.inUse);
    EXPECT_EQ(fresh.Delays(), c.delays);
    EXPECT_EQ(fresh.States(), c.states);
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(fresh.devices_.GetDeviceSegment(slot), c.deviceSegments[static_cast<std::size_t>(slot)]) << slot;
    }
    EXPECT_EQ(change.deviceMoved, c.moved);
    EXPECT_EQ(change.recordsWithoutDevice, c.withoutDevice);
    EXPECT_EQ(change.segmentsNotReceived, c.notReceived);
    EXPECT_EQ(fresh.Timing(0), TimingRecord(0, 0xA0)) << "the controller was not listed";
    // Works for this table because each row without unmatched records lists the first record, and
    // the one row with them lists neither device 1 nor device 2. A new row that mixes both needs a
    // field of its own for this.
    const bool listed = c.withoutDevice == 0;
    EXPECT_EQ(fresh.Timing(1), listed ? first : TimingRecord(1, 0xA0));
    // The third row does send a record for index 3, filled with 0x33, so this also shows that it
    // was dropped and not just counted.
    EXPECT_EQ(fresh.Timing(3), TimingRecord(3, 0xA0));
  }
}

}  // namespace
