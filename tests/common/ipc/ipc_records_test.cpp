/*
 * Checks the fixed layouts and rules of the records built on CIpcData: the event message, the
 * service status and the one-word message. Values go in through the typed methods and are read
 * back by byte offset through WordAt, which pins the layout that both ends of the connection must
 * share.
 */
#include "common/ipc/ipc_records.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The offset counts bytes, and four bytes from there must lie inside the data. Copying them avoids
// a misaligned read.
std::uint32_t WordAt(const CIpcData& record, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, record.Data() + offset, sizeof value);
  return value;
}

TEST(EventMessage, StartsZeroedWithMarkerWord) {
  CHx5mEventMessage message;
  EXPECT_EQ(message.Code(), 2024u);
  EXPECT_EQ(message.DataLength(), 276u);
  // The marker is the last word: 272 zero bytes and these 4 make up the 276.
  EXPECT_EQ(WordAt(message, 272), 1u);
  const std::string start(reinterpret_cast<const char*>(message.Data()), 272);
  EXPECT_EQ(start, std::string(272, '\0'));
}

TEST(EventMessage, EachEventTimeTakesTheNextSequenceNumber) {
  CHx5mEventMessage first, second;
  first.SetEventTime(1000);
  second.SetEventTime(2000);
  EXPECT_EQ(WordAt(first, 4), 1000u);
  EXPECT_EQ(WordAt(second, 4), 2000u);
  // The counter is shared by all messages, and its start depends on what ran before; only
  // differences can be checked. Setting the time again on the same message takes a further number.
  EXPECT_EQ(WordAt(second, 8), WordAt(first, 8) + 1);
  second.SetEventTime(3000);
  EXPECT_EQ(WordAt(second, 8), WordAt(first, 8) + 2);
}

TEST(ServiceStatus, PhaseOnlyRises) {
  struct Step {
    std::uint32_t raiseTo;
    std::uint32_t phaseAfter;
  };
  // 3 after 5 is ignored and the repeated 5 changes nothing.
  const Step steps[] = {{0, 0}, {5, 5}, {3, 5}, {5, 5}, {6, 6}};
  CHx5mServiceStatus status;
  EXPECT_EQ(status.DataLength(), 3172u);
  for (const Step& step : steps) {
    status.RaisePhase(step.raiseTo);
    EXPECT_EQ(status.Phase(), step.phaseAfter) << step.raiseTo;
  }
}

TEST(ServiceStatus, PhaseComparisons) {
  CHx5mServiceStatus status;
  status.RaisePhase(4);
  EXPECT_TRUE(status.PhaseAtLeast(4));
  EXPECT_FALSE(status.PhaseAtLeast(5));
  // Both bounds are inclusive; the two failing ranges end just below and start just above phase 4.
  EXPECT_TRUE(status.PhaseBetween(4, 4));
  EXPECT_TRUE(status.PhaseBetween(2, 6));
  EXPECT_FALSE(status.PhaseBetween(5, 9));
  EXPECT_FALSE(status.PhaseBetween(1, 3));
}

TEST(ServiceStatus, SocketStateIsTheSecondWord) {
  CHx5mServiceStatus status;
  status.SetSocketState(3);
  EXPECT_TRUE(status.SocketStateEquals(3));
  EXPECT_FALSE(status.SocketStateEquals(2));
  EXPECT_EQ(WordAt(status, 4), 3u);
  EXPECT_EQ(status.Phase(), 0u);
}

TEST(IpcLong, CarriesOneWordUnderItsCode) {
  CHx5mIpcLong message(1234, 0xCAFEu);
  EXPECT_EQ(message.Code(), 1234u);
  EXPECT_EQ(message.DataLength(), 4u);
  EXPECT_EQ(message.Value(), 0xCAFEu);
  message.SetValue(7);
  EXPECT_EQ(message.GetFirstDataInt(), 7u);
}

}  // namespace
