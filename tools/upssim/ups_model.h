// The simulated UPS: what it knows about itself, the faults it is told to
// make, and the bytes it puts on the line for each request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/xcp_frame.h"

namespace upssim {

using Bytes = std::vector<std::uint8_t>;

struct Request {
  std::uint8_t command = 0;
  Bytes data;
};

struct Outlet {
  std::uint8_t number = 0;
  std::uint8_t state = 1;
  std::uint16_t offDelay = 0;
  std::uint16_t onDelay = 0;
};

// Output and input voltage, load, battery voltage, charge and run time,
// and output power, as a small UPS reports them.
Bytes DefaultMeterMap();
std::map<int, double> DefaultMeters();

struct UpsState {
  std::uint8_t cpuCount = 2;
  Bytes firmware{0x10, 0x01, 0x05, 0x02};  // two bytes per CPU
  std::uint8_t ratingCode = 0;             // 0: the rating follows
  std::uint16_t rating = 100;              // x 50 VA
  std::string model = "Halvo Sim 1500 Tower Unit";
  // Entry k-1 says how meter k is sent: 0 not at all, 0xE2 a whole
  // number, 0xF0-0xFF a number with (m & 0x0F) decimals, else a float.
  Bytes meterMap = DefaultMeterMap();
  std::map<int, double> meters;            // by meter number, physical values
  std::set<int> supportedAlarms{10, 56, 57, 59, 100};
  std::set<int> activeAlarms;
  std::uint16_t limitsSize = 80;
  Bytes limits = Bytes(80, 0);             // the type-6 block
  Bytes ratings = Bytes(16, 0);            // the type-12 block
  std::uint16_t modelValue = 25;           // the type-19 block
  Bytes status{0x00, 0x00};                // the type-3 block
  std::vector<Outlet> outlets{{0, 1, 0, 0}, {1, 1, 0, 0}};
  Bytes battery{0x64, 0, 0, 0, 0, 0, 0, 0};  // the type-11 block
  std::vector<std::uint16_t> offeredRates;
  Bytes commands{0x31, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x40, 0x41, 0x42, 0x43,
                 0x89, 0x8A, 0x8B, 0x91, 0x93, 0x97, 0x98, 0x9A, 0xA0, 0xB1};
};

struct Faults {
  bool silentAll = false;
  std::set<std::uint8_t> silent;
  std::map<std::uint8_t, std::uint8_t> wrongType;
  std::map<std::uint8_t, std::uint8_t> refuse;  // command -> status byte
  std::map<std::uint8_t, int> badChecksum;      // answers still to spoil
  std::map<std::uint8_t, int> repeatBlock;
  std::size_t blockSize = hx5::xcp::kMaxBlockData;
  std::uint32_t blockGapMs = 0;                  // pause between the blocks of one answer
  Bytes stray;                                   // sent before every answer
};

inline constexpr std::uint32_t kMaxBlockGapMs = 10000;

struct Reply {
  Bytes bytes;             // empty: the UPS stays silent
  std::uint32_t newBaud = 0;  // the rate the UPS moves to after sending
  // Where in bytes a block begins after the first: the UPS pauses there
  // for the block gap.
  std::vector<std::size_t> blockBreaks;
};

class UpsModel {
 public:
  explicit UpsModel(std::uint32_t baud);

  Reply Answer(const Request& request);

  std::uint32_t baud() const { return baud_; }
  UpsState state;
  Faults faults;

 private:
  bool Content(const Request& request, std::uint8_t* type, Bytes* data, std::uint32_t* newBaud);
  Bytes IdBlock() const;
  Bytes AlarmMap() const;

  std::uint32_t baud_;
};

}  // namespace upssim
