/*
 * Holds the link's latest results for other threads under the caller's lock. Publishing replaces
 * whole blocks but keeps the link byte, which belongs to the link-state setters. Getters return
 * copies, so separate calls may straddle a publish.
 */
#include "agent/ups/published_blocks.h"

#include <mutex>

namespace hx5::ups {

void UpsPublishedBlocks::Reset() {
  std::lock_guard hold(lock_);
  flags_ = UpsStatusFlags{};
  meters_ = UpsMeterSets{};
  alarms_ = UpsAlarmBlock{};
  linkState_ = kLinkUndetermined;
  linkFailureTime_ = 0;
}

void UpsPublishedBlocks::PublishRead(const UpsStatusFlags& flags, const UpsMeterSets& meters,
                                     const UpsAlarmBlock& alarms) {
  std::lock_guard hold(lock_);
  // The link byte is the link state's, not the read's.
  const std::uint8_t linkByte = flags_.flags[kLinkFlag];
  flags_ = flags;
  flags_.flags[kLinkFlag] = linkByte;
  meters_ = meters;
  alarms_ = alarms;
}

// Flags and alarms stay those of the last read.
void UpsPublishedBlocks::PublishMeters(const UpsMeterSets& meters) {
  std::lock_guard hold(lock_);
  meters_ = meters;
}

void UpsPublishedBlocks::PublishFlags(const UpsStatusFlags& flags) {
  std::lock_guard hold(lock_);
  const std::uint8_t linkByte = flags_.flags[kLinkFlag];
  flags_ = flags;
  flags_.flags[kLinkFlag] = linkByte;
}

// Only a change of state is acted on, so a repeated failure keeps the first time: failures at 1000
// and 1060 leave 1000. From undetermined, either kind of code counts as a change. State, byte and
// time move together under one lock.
void UpsPublishedBlocks::SetLinkState(int code, std::uint32_t now) {
  std::lock_guard hold(lock_);
  if (code == kLinkFailureCode) {
    if (linkState_ == kLinkFailed) return;
    linkState_ = kLinkFailed;
    flags_.flags[kLinkFlag] = 1;
    linkFailureTime_ = now;
  } else {
    if (linkState_ == kLinkLinked) return;
    linkState_ = kLinkLinked;
    flags_.flags[kLinkFlag] = 0;
    linkFailureTime_ = 0;
  }
}

// Link state and failure time stay unchanged.
void UpsPublishedBlocks::SetLinkByte(std::uint8_t value) {
  std::lock_guard hold(lock_);
  flags_.flags[kLinkFlag] = value;
}

void UpsPublishedBlocks::SetLinkStateValue(std::uint16_t state) {
  std::lock_guard hold(lock_);
  linkState_ = state;
}

std::uint16_t UpsPublishedBlocks::LinkState() const {
  std::lock_guard hold(lock_);
  return linkState_;
}

std::uint32_t UpsPublishedBlocks::LinkFailureTime() const {
  std::lock_guard hold(lock_);
  return linkFailureTime_;
}

UpsStatusFlags UpsPublishedBlocks::StatusFlags() const {
  std::lock_guard hold(lock_);
  return flags_;
}

UpsMeterSet UpsPublishedBlocks::OutputMeters() const {
  std::lock_guard hold(lock_);
  return meters_.output;
}

UpsMeterSet UpsPublishedBlocks::InputMeters() const {
  std::lock_guard hold(lock_);
  return meters_.input;
}

UpsMeterSet UpsPublishedBlocks::BatteryMeters() const {
  std::lock_guard hold(lock_);
  return meters_.battery;
}

// All three sets from one moment, which three separate getter calls would not guarantee.
UpsMeterSets UpsPublishedBlocks::Meters() const {
  std::lock_guard hold(lock_);
  return meters_;
}

UpsAlarmBlock UpsPublishedBlocks::AlarmBlock() const {
  std::lock_guard hold(lock_);
  return alarms_;
}

}  // namespace hx5::ups
