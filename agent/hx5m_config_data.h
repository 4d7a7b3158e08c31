// CHx5mConfigData: the configuration record HX5Status.CFG in the program
// folder, a 1,016-byte CIpcData read and written whole. This is the
// record's first part: the file and the operating mode; the other fields
// are reached through Data() at their offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc_data.h"

class CHx5mConfigData : public CIpcData {
 public:
  static constexpr std::uint32_t kLength = 1016;
  static constexpr std::size_t kOperatingModeOffset = 480;

  enum OperatingMode : std::uint8_t { kStandAlone = 0, kController = 1, kMember = 2 };

  // Zeroed record with the path of the file in the program folder.
  CHx5mConfigData();

  // Reads the file. A missing, short or unreadable file leaves the record
  // zeroed (stand-alone), logs an error and answers false.
  bool Load();

  // The mode byte as stored; callers check that it is 0-2.
  std::uint8_t GetOperatingMode() const { return Data()[kOperatingModeOffset]; }
};
