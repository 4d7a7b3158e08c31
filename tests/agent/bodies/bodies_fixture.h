// What the telegram-body tests share: the service's data blocks in a
// temporary program folder, entered as the process-wide blocks; received
// telegrams built from a few fields; and a control thread that records
// what is posted to it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/bodies/service_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/hx5a_thread.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace bodiestest {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;

// A request (or, with result, a reply) as the socket thread hands it on:
// sender kind and text, from address:port.
struct Incoming {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> payload;
  std::uint16_t senderKind = tg::kNodeKindConsole;
  std::string sender = "127.0.0.1";
  std::uint16_t addresseeKind = tg::kNodeKindControllerService;
  std::string addressee = "127.0.0.2";
  std::string fromAddress = "127.0.0.1";
  std::uint16_t fromPort = 4000;
  std::uint8_t result = tg::kRequest;
  std::uint16_t part = 0;  // header [80]
};

inline std::unique_ptr<CHx5mTelegramOfId> Receive(const Incoming& in) {
  CHx5mTelegramGeneric received(in.id);
  received.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + in.payload.size()));
  if (!in.payload.empty()) std::memcpy(received.Payload(), in.payload.data(), in.payload.size());
  std::uint8_t* header = received.Data();
  header[tg::kResultOffset] = in.result;
  tg::WriteU16(header, tg::kPayloadLengthOffset, static_cast<std::uint16_t>(in.payload.size()));
  tg::WriteU16(header, tg::kAddresseeKindOffset, in.addresseeKind);
  tg::WriteU16(header, tg::kSenderKindOffset, in.senderKind);
  tg::WriteU16(header, tg::kPieceNumberOffset, in.part);
  tg::WriteHeaderText(header, tg::kSenderTextOffset, in.sender);
  tg::WriteHeaderText(header, tg::kAddresseeTextOffset, in.addressee);
  received.SetSource(in.fromAddress, in.fromPort, in.sender);
  received.SetSourceId(in.id);
  received.SetPeerKind(in.senderKind);
  return CHx5mTelegramOfId::FromReceived(received);
}

// A payload of n bytes none of which is 0, so that a zeroed byte shows.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 250);
  return bytes;
}

inline std::vector<std::uint8_t> PayloadOf(const CHx5mTelegram& telegram) {
  const std::size_t length = telegram.DataLength() - tg::kHeaderSize;
  return std::vector<std::uint8_t>(telegram.Payload(), telegram.Payload() + length);
}

// Records the messages posted to it: the control thread of the tests.
class PostRecorder : public CHx5aThread {
 public:
  struct Post {
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  std::vector<Post> Posts() {
    std::lock_guard hold(mutex_);
    return posts_;
  }
  std::vector<Post> PostsOf(std::uint32_t message) {
    std::vector<Post> matching;
    for (const Post& post : Posts()) {
      if (post.message == message) matching.push_back(post);
    }
    return matching;
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    std::lock_guard hold(mutex_);
    posts_.push_back({message.message, message.wParam, message.lParam});
  }

 private:
  std::mutex mutex_;
  std::vector<Post> posts_;
};

// The data blocks of a controller (or a member) in a temporary program
// folder, entered as the service's blocks, with the bodies registered and
// a recording control thread.
class BodiesTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSystemInfoCache();
    hx5m::RegisterServiceTelegramBodies();
    config_ = std::make_unique<CHx5mConfigData>();
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    choices.communicationType = CHx5mConfigData::kXcpLink;
    choices.groupName = "TESTGROUP";
    config_->SetInstallerValues(choices);
    group_ = std::make_unique<CHx5mGroupData>();
    group_->SetDefaults();
    devices_ = std::make_unique<CLoadObject>();
    devices_->SetDefaults();
    segments_ = std::make_unique<CSegmentData>();
    segments_->SetDefaults();
    model_ = std::make_unique<CHx5mModelData>();
    model_->SetDefaults();
    hx5m::SetConfigData(config_.get());
    hx5m::SetGroupData(group_.get());
    hx5m::SetLoadObject(devices_.get());
    hx5m::SetSegmentData(segments_.get());
    hx5m::SetModelData(model_.get());
    hx5m::ResetExclusiveUse();
    control_ = std::make_unique<PostRecorder>();
    ASSERT_TRUE(control_->CreateThread());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, control_->GetThreadId());
  }
  void TearDown() override {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    control_->PostQuit(0);
    control_->WaitForEnd();
    hx5m::SetModelData(nullptr);
    hx5m::SetSegmentData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetGroupData(nullptr);
    hx5m::SetConfigData(nullptr);
    hx5m::ResetExclusiveUse();
    hx5m::SetDomainOperationState(hx5m::kDomainOperationNone);
    ResetSystemInfoCache();
  }

  // A device record in use: node kind, load segment, name and address.
  void AddDevice(int slot, std::uint16_t kind, std::uint16_t segment, const std::string& name,
                 const std::string& address = "") {
    std::uint8_t* record = devices_->GetDevice(slot);
    std::memset(record, 0, CLoadObject::kRecordSize);
    fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    fields::WriteU16(record, CLoadObject::kInUseField, 1);
    fields::WriteU16(record, CLoadObject::kDeviceTypeField, kind);
    fields::WriteU16(record, CLoadObject::kNodeKindField, kind);
    fields::WriteU16(record, CLoadObject::kSegmentField, segment);
    fields::WriteText(record, CLoadObject::kNameField, CLoadObject::kNameSize, name);
    fields::WriteText(record, CLoadObject::kAddressField, CLoadObject::kAddressSize, address);
    // A timing record that tells devices apart.
    std::uint8_t* timing = devices_->GetDeviceTiming(slot);
    for (std::size_t i = 0; i < CLoadObject::kTimingSize; ++i) timing[i] = static_cast<std::uint8_t>(slot + i);
    fields::WriteU16(timing, CLoadObject::kTimingIndexField, static_cast<std::uint16_t>(slot));
  }
  void UseSegment(int s) {
    std::uint8_t* entry = segments_->GetSegment(s);
    fields::WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
    fields::WriteU16(entry, CSegmentData::kEntryInUse, 1);
    fields::WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<CHx5mConfigData> config_;
  std::unique_ptr<CHx5mGroupData> group_;
  std::unique_ptr<CLoadObject> devices_;
  std::unique_ptr<CSegmentData> segments_;
  std::unique_ptr<CHx5mModelData> model_;
  std::unique_ptr<PostRecorder> control_;
  CHx5mSeqBase thread_;  // the thread that takes the request
};

}  // namespace bodiestest
