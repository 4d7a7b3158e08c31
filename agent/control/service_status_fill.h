// The two records the status monitor polls: the service status record
// (3,172 bytes, IPC 2232) and the information record (2,205 bytes, IPC
// 2233). The phase, socket state, summary and meter words belong to
// others and are left as they are; everything the poll computes is
// filled here from the data blocks and the shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class CHx5mConfigData;
class CHx5mGroupData;
class CLoadObject;
class CSegmentData;

namespace hx5m::control {

inline constexpr std::size_t kServiceStatusSize = 3172;
inline constexpr std::size_t kInformationSize = 2205;

// Offsets of the service status record.
inline constexpr std::size_t kStatusPhase = 0;
inline constexpr std::size_t kStatusSocket = 4;
inline constexpr std::size_t kStatusControllerRunning = 8;
inline constexpr std::size_t kStatusServiceRunning = 12;
inline constexpr std::size_t kStatusPowerFailure = 16;
inline constexpr std::size_t kStatusTimingWords = 28;
inline constexpr std::size_t kStatusAppTermTimeOut = 32;
inline constexpr std::size_t kStatusShutdownDelay = 34;
inline constexpr std::size_t kStatusNextSwitchOff = 36;
inline constexpr std::size_t kStatusInputClass = 44;
inline constexpr std::size_t kStatusOutputClass = 48;
inline constexpr std::size_t kStatusUpsPort = 128;
inline constexpr std::size_t kStatusUpsPortSize = 64;
inline constexpr std::size_t kStatusBaudRate = 192;
inline constexpr std::size_t kStatusSegmentOn = 200;
inline constexpr std::size_t kStatusSwitchStates = 264;
inline constexpr std::size_t kStatusShutdownMode = 520;
inline constexpr std::size_t kStatusNamedCount = 521;
inline constexpr std::size_t kStatusAnyDecided = 522;
inline constexpr std::size_t kStatusPerUps = 523;  // nine arrays of four bytes
inline constexpr std::size_t kStatusTimings = 560;
inline constexpr std::size_t kStatusControllerNames = 1120;
inline constexpr std::size_t kStatusNameSize = 512;
inline constexpr std::size_t kStatusFirstCopyWord = 3168;  // word 792
inline constexpr int kStatusFirstCopyWordIndex = 792;

// Offsets of the information record.
inline constexpr std::size_t kInfoHostName = 0;
inline constexpr std::size_t kInfoModelText = 50;
inline constexpr std::size_t kInfoOsText = 71;
inline constexpr std::size_t kInfoMemberAddress = 96;
inline constexpr std::size_t kInfoAddressOrNames = 128;
inline constexpr std::size_t kInfoFirmwareText = 2176;
inline constexpr std::size_t kInfoVersion = 2197;

// Version of the service: "ZEDude Ver 2.86" in the data files, "2.86" in
// the information record.
std::string ProductVersionText();
std::string ShortVersionText();

// Status word 4 from the step counters of the four power-failure shutdown
// sequences (-1: none runs for that UPS): 0 once any of them has reached
// step 3 (the shutdown is about to start), else 1.
std::int32_t PowerFailureStatusWord(const std::array<int, 4>& sequenceSteps);

struct StatusSources {
  const CHx5mConfigData* config = nullptr;
  const CLoadObject* devices = nullptr;
  const CSegmentData* segments = nullptr;  // the caller holds its lock
  bool member = false;
  bool busy = false;
  std::array<int, 4> powerFailureSteps{-1, -1, -1, -1};
  std::array<std::string, 4> controllerNames;  // member only
  std::time_t now = 0;
};

// Fills what the poll computes into data (kServiceStatusSize bytes), in
// the order of the poll; the phase is read from data itself.
void FillServiceStatus(std::uint8_t* data, const StatusSources& sources);

struct InformationSources {
  std::string hostName;
  std::string osText;
  std::string ownAddress;
  const CHx5mGroupData* group = nullptr;
  bool member = false;
  std::array<std::string, 4> controllerNames;  // member only
};

// Fills the whole information record (kInformationSize bytes).
void FillInformationRecord(std::uint8_t* data, const InformationSources& sources);

}  // namespace hx5m::control
