// The small records of the local IPC between the service and the status
// monitor.
#pragma once

#include <cstdint>

#include "common/ipc/ipc_data.h"

// Pop-up record of an event (code 2024, 276 bytes): delivered flag, event
// time, sequence number, colour and display code, text from offset 16, and
// 1 in the word at 272.
class CHx5mEventMessage : public CIpcData {
 public:
  static constexpr std::uint32_t kCode = 2024;
  static constexpr std::uint32_t kLength = 276;
  static constexpr std::size_t kTextOffset = 16;
  static constexpr std::size_t kTextSize = 272 - kTextOffset;

  CHx5mEventMessage();
  // Stores the time in the second word and the next process-wide sequence
  // number in the third.
  void SetEventTime(std::uint32_t time);
};

// Service status record (3172 bytes): phase word, socket state, the rest
// filled by the control thread. The phase only rises.
class CHx5mServiceStatus : public CIpcData {
 public:
  static constexpr std::uint32_t kLength = 3172;

  CHx5mServiceStatus();
  std::uint8_t* GetDataPointer() { return Data(); }
  std::uint32_t Phase() const;
  void RaisePhase(std::uint32_t phase);
  bool PhaseAtLeast(std::uint32_t phase) const;
  bool PhaseBetween(std::uint32_t low, std::uint32_t high) const;
  void SetSocketState(std::uint32_t state);
  bool SocketStateEquals(std::uint32_t state) const;
};

// One u32 under a given code.
class CHx5mIpcLong : public CIpcData {
 public:
  static constexpr std::uint32_t kLength = 4;

  explicit CHx5mIpcLong(std::uint32_t code, std::uint32_t value = 0);
  std::uint32_t Value() const { return GetFirstDataInt(); }
  void SetValue(std::uint32_t value);
};
