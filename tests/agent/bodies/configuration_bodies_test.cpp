// The configuration a console reads: the group summary (125), the group
// record the control sends (143) and the domain monitor's registration
// (174).
#include "agent/bodies/configuration_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/bodies/service_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using Devices = CLoadObject;
using Segments = CSegmentData;

// Runs telegram bodies directly in the test's process, with no socket, and reads their payloads
// back by offset. SetUp registers the bodies, fills one configuration, segment, device and group
// record and publishes a pointer to each through the service state. Ask then turns a raw console
// request into a body, executes it and hands back the reply, while outgoing telegrams are created
// and built without a request. A body finds its data through the published pointers, so a test
// changes its input by editing the fixture's records or by withdrawing a pointer.
class ConfigurationBodiesTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5m::RegisterServiceTelegramBodies();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    config_.SetInstallerValues(choices);
    segments_.SetDefaults();
    devices_.SetDefaults();
    group_.SetDefaults();
    fields::WriteU16(group_.Data(), CHx5mGroupData::kGroupWordField, 0x0102);
    fields::WriteText(group_.Data(), CHx5mGroupData::kGroupNameField, 32, "GROUP-C");
    for (int s = 0; s < 2; ++s) {
      fields::WriteU16(segments_.GetSegment(s), Segments::kEntryIndex, static_cast<std::uint16_t>(s));
      fields::WriteU16(segments_.GetSegment(s), Segments::kEntryInUse, 1);
      fields::WriteU16(segments_.GetSegment(s), Segments::kEntryNumber, static_cast<std::uint16_t>(s));
    }
    // Slots 0 and 1 belong to segment 0 and slot 2 to segment 1, so the two segments have
    // different device counts and a mix-up between them would show.
    for (int slot = 0; slot < 3; ++slot) {
      std::uint8_t* record = devices_.GetDevice(slot);
      fields::WriteU16(record, Devices::kIndexField, static_cast<std::uint16_t>(slot));
      fields::WriteU16(record, Devices::kInUseField, 1);
      fields::WriteU16(record, Devices::kNodeKindField, slot == 0 ? 12 : 13);
      fields::WriteU16(record, Devices::kSegmentField, slot == 2 ? 1 : 0);
    }
    hx5m::SetConfigData(&config_);
    hx5m::SetSegmentData(&segments_);
    hx5m::SetLoadObject(&devices_);
    hx5m::SetGroupData(&group_);
  }
  void TearDown() override {
    // The service state points into this fixture, so the pointers are withdrawn before the records
    // they name are destroyed.
    hx5m::SetConfigData(nullptr);
    hx5m::SetSegmentData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetGroupData(nullptr);
  }

  // A console's request, executed as the control does; the reply.
  std::unique_ptr<CHx5mTelegramOfId> Ask(std::uint8_t id, std::size_t size) {
    CHx5mTelegramGeneric received(id);
    // The length covers header and payload: 84 + 84 = 168 bytes for a registration read, and the
    // bare 84 for a summary request.
    received.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + size));
    // A field the body forgets to write reads back as 0x5A5A instead of passing for a zero.
    std::memset(received.Data() + tg::kHeaderSize, 0x5A, size);  // what the console left there
    tg::WriteU16(received.Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(size));
    tg::WriteU16(received.Data(), tg::kAddresseeKindOffset, 0x11);
    tg::WriteU16(received.Data(), tg::kSenderKindOffset, 0x12);
    received.SetSource("127.0.0.1", 4000, "127.0.0.1");
    received.SetSourceId(id);
    received.SetPeerKind(0x12);
    auto telegram = CHx5mTelegramOfId::FromReceived(received);
    // The reply is prepared only when Execute returns true; otherwise the telegram is returned as
    // Execute left it.
    if (telegram->Execute(thread_)) telegram->PrepareReply(0);
    return telegram;
  }

  hx5test::TempRoot temp_;
  Config config_;
  Segments segments_;
  Devices devices_;
  CHx5mGroupData group_;
  CHx5mSeqBase thread_;
};

TEST_F(ConfigurationBodiesTest, TheGroupSummaryListsTheSegmentsAndTheirDevices) {
  auto reply = Ask(125, 0);
  EXPECT_EQ(reply->GetResult(), 0);
  // Head 64, two segments of five words, three devices of four words.
  EXPECT_EQ(reply->GetPayloadSize(), 64 + 2 * 10 + 3 * 8);
  // 84 of header and 64 + 20 + 24 = 108 of payload make 192 bytes.
  EXPECT_EQ(reply->DataLength(), 84u + 64 + 2 * 10 + 3 * 8);
  EXPECT_EQ(reply->GetPayloadU16(2), 0x0102);
  EXPECT_EQ(reply->GetPayloadText(4, 32), "GROUP-C");
  EXPECT_EQ(reply->GetPayloadU16(62), 2);
  // The fifth word of the first segment entry, right behind the 64-byte head, counts slots 0 and
  // 1.
  EXPECT_EQ(reply->GetPayloadU16(64 + 8), 2) << "segment 0 has two devices";

  // This one answers nobody: Build fills it from the same records. Its head is longer, so the size
  // is 478 + 20 + 24 = 522.
  auto record = CHx5mTelegramOfId::Create(143);
  ASSERT_TRUE(record->Build());
  EXPECT_EQ(record->GetPayloadSize(), 478 + 2 * 10 + 3 * 8);
  EXPECT_EQ(record->GetPayloadU16(34), 1);
  EXPECT_EQ(record->GetPayloadU16(412), 1);
  EXPECT_EQ(record->GetPayloadU16(416), 0x0102);
  EXPECT_EQ(record->GetPayloadU16(476), 2);

  // A member has no schedule to sum up.
  hx5m::SetSegmentData(nullptr);
  EXPECT_EQ(Ask(125, 0)->GetResult(), 1);
}

TEST_F(ConfigurationBodiesTest, TheRegistrationReadShowsTheDomainMonitorOnly) {
  auto reply = Ask(174, 84);
  EXPECT_EQ(reply->GetResult(), 0);
  // The request came in filled with 0x5A, so zeros here mean that the body wrote all 84 bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(reply->Payload(), reply->Payload() + 84), std::vector<std::uint8_t>(84, 0))
      << "nothing registered: all zero";

  config_.SetU16(Config::kManagerNodeKindField, Config::kManagedByDomainMonitor);
  config_.SetManagerAddress(0, "192.0.2.50");
  config_.SetManagerPort(0, 3069);
  // The second address shown in the reply is the one at index 4, not the one at index 1.
  config_.SetManagerAddress(4, "192.0.2.51");
  config_.SetManagerPort(4, 3070);
  config_.SetU16(Config::kEventLevelField, 2);
  reply = Ask(174, 84);
  EXPECT_EQ(reply->GetResult(), 0);
  // Words at fixed offsets: +6 is the event level set above, +76 and +78 are the two ports. The
  // words at +8 and +42 stand before the address texts at +10 and +44, so the two address blocks
  // lie 34 bytes apart.
  const std::uint16_t expected[][2] = {{0, 0}, {2, 0}, {4, 1}, {6, 2}, {8, 1}, {42, 1}, {76, 3069},
                                       {78, 3070}, {80, 0}, {82, 0}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(reply->GetPayloadU16(offset), value) << "+" << offset;
  EXPECT_EQ(reply->GetPayloadText(10, 32), "192.0.2.50");
  EXPECT_EQ(reply->GetPayloadText(44, 32), "192.0.2.51");
}

}  // namespace
