/*
 * Turns one request into the exact bytes a simulated UPS puts on the line. UpsModel::Answer
 * returns an empty reply where the UPS must stay silent, has Content choose the block type and
 * payload from the public state, and lets hx5::xcp::BuildAnswer cut the payload into blocks.
 * Configured faults are then worked into the finished blocks, the spoiled checksum last so that no
 * later step repairs it. Two faults are countdowns kept in the model and an accepted rate change
 * updates baud_, so earlier requests can affect later answers.
 */
#include "tools/upssim/ups_model.h"

#include <cmath>
#include <cstring>

#include <algorithm>
#include <span>

namespace upssim {

namespace {

constexpr std::uint8_t kAuthorisation = 0xCF;
constexpr std::uint8_t kAcknowledged = 0x31;
constexpr std::uint8_t kRefused = 0x33;
// In bytes: 32 of them hold one bit for each alarm number from 0 to 255.
constexpr std::size_t kMaxAlarmMap = 32;

void PutU16(Bytes* out, std::uint16_t value) {
  out->push_back(static_cast<std::uint8_t>(value & 0xFF));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low byte first, as in PutU16: 2300 (0x08FC) goes out as FC 08 00 00.
void PutU32(Bytes* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

bool IsLinkRate(std::uint32_t baud) {
  static constexpr std::uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
  return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

std::size_t BlockSize(const Bytes& answer, std::size_t start) {
  return answer[start + 2] + hx5::xcp::kBlockOverhead;
}

// Steps from block to block by the length byte at offset 2, so the answer must consist of whole
// blocks; on a cut-off one BlockSize would read past the end.
std::vector<std::size_t> BlockStarts(const Bytes& answer) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < answer.size(); at += BlockSize(answer, at)) starts.push_back(at);
  return starts;
}

// After a fault changed a header byte, so only the intended fault shows.
void FixChecksum(Bytes* answer, std::size_t start) {
  // The checksum is the last byte of the block and covers everything before it, the start byte
  // included.
  const std::size_t checksumAt = start + BlockSize(*answer, start) - 1;
  (*answer)[checksumAt] = hx5::xcp::Checksum(std::span(*answer).subspan(start, checksumAt - start));
}

}  // namespace

namespace {

constexpr std::uint8_t kOnBatteryStatus = 0xF0;

constexpr int kOutputVoltage = 60;
constexpr int kInputVoltage = 57;
constexpr int kLoadPercent = 66;
constexpr int kBatteryVoltage = 34;
constexpr int kBatteryCharge = 33;
constexpr int kRunTimeSeconds = 36;
constexpr int kOutputPower = 22;

// The four bytes of a meter as its map byte says it goes on the line.
void PutMeter(Bytes* out, std::uint8_t mapByte, double value) {
  if (mapByte == 0xE0 || mapByte == 0xE1) {
    PutU32(out, 0);
  } else if (mapByte == 0xE2) {
    PutU32(out, static_cast<std::uint32_t>(std::llround(value)));
  } else if (mapByte >= 0xF0) {
    // The low four bits are the number of decimals: 27.2 under 0xF1 becomes 272, sent as 10 01 00
    // 00. Rounding keeps a product that falls just below a whole number from losing one.
    PutU32(out, static_cast<std::uint32_t>(std::llround(value * std::pow(10.0, mapByte & 0x0F))));
  } else {
    // A float goes out as its bit pattern: 100.0 is 0x42C80000, sent as 00 00 C8 42.
    const float single = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    PutU32(out, bits);
  }
}

}  // namespace

Bytes DefaultMeterMap() {
  // 66 entries, just enough for meter 66, the highest one set below.
  Bytes map(kOutputVoltage + 6, 0);
  map[kOutputVoltage - 1] = 0xF1;
  map[kInputVoltage - 1] = 0xF1;
  map[kLoadPercent - 1] = 0xF1;
  map[kBatteryVoltage - 1] = 0xF1;
  map[kBatteryCharge - 1] = 0x01;
  map[kRunTimeSeconds - 1] = 0xE2;
  map[kOutputPower - 1] = 0xE2;
  return map;
}

std::map<int, double> DefaultMeters() {
  return {{kOutputVoltage, 230.0}, {kInputVoltage, 229.5}, {kLoadPercent, 35.0}, {kBatteryVoltage, 27.2},
          {kBatteryCharge, 100.0}, {kRunTimeSeconds, 1800}, {kOutputPower, 750}};
}

UpsModel::UpsModel(std::uint32_t baud) : baud_(baud) {
  state.offeredRates = {static_cast<std::uint16_t>(baud)};
  state.meters = DefaultMeters();
}

// One bit per supported alarm, lowest bit first. Alarm 100 sets bit 4 of byte 12, so the default
// set gives 13 bytes; with no alarms the map is empty.
Bytes UpsModel::AlarmMap() const {
  Bytes map;
  for (int alarm : state.supportedAlarms) {
    if (alarm < 0 || static_cast<std::size_t>(alarm) >= kMaxAlarmMap * 8) continue;
    const std::size_t byte = static_cast<std::size_t>(alarm) / 8;
    if (map.size() <= byte) map.resize(byte + 1, 0);
    map[byte] |= static_cast<std::uint8_t>(1u << (alarm % 8));
  }
  return map;
}

Bytes UpsModel::IdBlock() const {
  Bytes data{state.cpuCount};
  Bytes firmware = state.firmware;
  // The reader finds the next field by the CPU count, so the firmware must fill exactly two bytes
  // per CPU: missing bytes become 0 and extra ones are cut.
  firmware.resize(2u * state.cpuCount, 0);
  data.insert(data.end(), firmware.begin(), firmware.end());
  data.push_back(state.ratingCode);
  // The rating is present only under code 0, so the fields after it sit two bytes earlier under
  // any other code.
  if (state.ratingCode == 0) PutU16(&data, state.rating);
  data.push_back(0);
  data.push_back(0);
  // The length has to fit the single byte written before the text.
  const std::string model = state.model.substr(0, 255);
  data.push_back(static_cast<std::uint8_t>(model.size()));
  data.insert(data.end(), model.begin(), model.end());
  data.push_back(static_cast<std::uint8_t>(state.meterMap.size()));
  data.insert(data.end(), state.meterMap.begin(), state.meterMap.end());
  const Bytes alarms = AlarmMap();
  data.push_back(static_cast<std::uint8_t>(alarms.size()));
  data.insert(data.end(), alarms.begin(), alarms.end());
  PutU16(&data, state.limitsSize);
  return data;
}

// Returns false when the UPS must not answer at all. newBaud is written only for an accepted rate
// change, so the caller's 0 otherwise stands for no change.
bool UpsModel::Content(const Request& request, std::uint8_t* type, Bytes* data,
                       std::uint32_t* newBaud) {
  const std::uint8_t command = request.command;
  const bool listed = std::find(state.commands.begin(), state.commands.end(), command) !=
                      state.commands.end();
  if (!listed && command != 0x40) return false;
  // Tested before the switch, so a refused command has no effect: a refused 0x98 leaves newBaud
  // alone.
  if (const auto refusal = faults.refuse.find(command); refusal != faults.refuse.end()) {
    *type = 9;
    *data = {refusal->second, command};
    return true;
  }
  switch (command) {
    case 0x31:
    case 0xA0:
      *type = 1;
      *data = IdBlock();
      return true;
    case 0x40:
      *type = 16;
      *data = state.commands;
      return true;
    case 0x42: {
      *type = 18;
      *data = {0, static_cast<std::uint8_t>(state.offeredRates.size())};
      for (std::uint16_t rate : state.offeredRates) PutU16(data, rate);
      return true;
    }
    case 0x98: {
      *type = 9;
      // The rate follows two fixed bytes, low byte first: 00 01 80 25 asks for 0x2580, which is
      // 9600. Any other size skips the indexing and is refused below.
      const std::uint32_t rate =
          request.data.size() == 4 ? request.data[2] | (request.data[3] << 8) : 0;
      const bool offered = std::find(state.offeredRates.begin(), state.offeredRates.end(),
                                     rate) != state.offeredRates.end();
      // Being offered is not enough: 14400 in offeredRates would still be refused, as IsLinkRate
      // does not list it.
      const bool valid = request.data.size() == 4 && request.data[0] == 0 &&
                         request.data[1] == 1 && offered && IsLinkRate(rate);
      *data = {valid ? kAcknowledged : kRefused, command};
      if (valid) *newBaud = rate;
      return true;
    }
    case 0x36:
      *type = 6;
      *data = state.limits;
      return true;
    case 0x3C:
      *type = 12;
      *data = state.ratings;
      return true;
    case 0x43:
      *type = 19;
      data->clear();
      PutU16(data, state.modelValue);
      PutU16(data, 0);
      return true;
    case 0x35: {
      *type = 5;
      data->clear();
      // The set is sorted, so the bytes follow the order of the bits in AlarmMap. With the default
      // alarms and 57 active this gives 0 0 1 0 0; an active alarm that is not supported does not
      // show.
      for (int alarm : state.supportedAlarms)
        data->push_back(state.activeAlarms.count(alarm) ? 1 : 0);
      return true;
    }
    case 0x34: {
      *type = 4;
      data->clear();
      for (std::size_t i = 0; i < state.meterMap.size(); ++i) {
        // An unsent meter takes no bytes, so a reader needs the map from IdBlock to tell which
        // value is which. The default map yields seven values, 28 bytes, from meter 22 up to 66.
        if (state.meterMap[i] == 0) continue;
        const auto value = state.meters.find(static_cast<int>(i + 1));
        // A mapped meter without a value is sent as 0, which keeps the later ones in place.
        PutMeter(data, state.meterMap[i], value != state.meters.end() ? value->second : 0.0);
      }
      return true;
    }
    case 0x33:
      *type = 3;
      *data = state.status;
      if (data->size() < 2) data->resize(2, 0);
      // Unless told otherwise, it reports running on battery while the
      // utility has failed.
      if ((*data)[0] == 0 && (state.activeAlarms.count(57) || state.activeAlarms.count(59))) {
        (*data)[0] = kOnBatteryStatus;
      }
      return true;
    // The header gives the number of outlets and the size of each entry: number, state and two
    // 16-bit delays make 6 bytes.
    case 0x41: {
      *type = 17;
      *data = {static_cast<std::uint8_t>(state.outlets.size()), 6};
      for (const Outlet& outlet : state.outlets) {
        data->push_back(outlet.number);
        data->push_back(outlet.state);
        PutU16(data, outlet.offDelay);
        PutU16(data, outlet.onDelay);
      }
      return true;
    }
    case 0x3B:
      *type = 11;
      *data = state.battery;
      return true;
    default:
      // Everything else listed is an order the UPS acknowledges.
      *type = 9;
      *data = {kAcknowledged, command};
      return true;
  }
}

Reply UpsModel::Answer(const Request& request) {
  Reply reply;
  const std::uint8_t command = request.command;
  // Returning this early leaves the fault countdowns untouched.
  if (command == kAuthorisation || faults.silentAll || faults.silent.count(command)) return reply;
  std::uint8_t type = 0;
  Bytes data;
  if (!Content(request, &type, &data, &reply.newBaud)) return reply;
  if (data.empty()) data = {0};  // a block carries at least one byte

  Bytes answer = hx5::xcp::BuildAnswer(type, data, faults.blockSize);
  if (answer.empty()) return reply;
  // The faults below change type, sequence and checksum bytes but no length, so these positions
  // stay valid throughout.
  const std::vector<std::size_t> starts = BlockStarts(answer);
  if (const auto wrong = faults.wrongType.find(command); wrong != faults.wrongType.end()) {
    for (std::size_t start : starts) {
      answer[start + 1] = wrong->second;
      FixChecksum(&answer, start);
    }
  }
  // A single-block answer does not use up the count, as there is no second block to renumber.
  if (int& left = faults.repeatBlock[command]; left > 0 && starts.size() >= 2) {
    --left;
    std::uint8_t& sequence = answer[starts[1] + 3];
    // The second block claims to be number 1 but keeps its last-block bit: 0x82 becomes 0x81.
    sequence = static_cast<std::uint8_t>((sequence & hx5::xcp::kLastBlockBit) | 1);
    FixChecksum(&answer, starts[1]);
  }
  if (int& left = faults.badChecksum[command]; left > 0) {
    --left;
    // Only the first block is spoiled. Adding 1 always changes the byte, with 0xFF wrapping to 0.
    std::uint8_t& checksum = answer[BlockSize(answer, 0) - 1];
    checksum = static_cast<std::uint8_t>(checksum + 1);
  }
  reply.bytes = faults.stray;
  // Breaks are positions in reply.bytes, so the stray bytes in front count: with two of them, a
  // block at 126 is recorded at 128.
  for (std::size_t i = 1; i < starts.size(); ++i) reply.blockBreaks.push_back(faults.stray.size() + starts[i]);
  reply.bytes.insert(reply.bytes.end(), answer.begin(), answer.end());
  // baud() gives the new rate as soon as Answer returns, although this reply still belongs on the
  // line at the old one.
  if (reply.newBaud != 0) baud_ = reply.newBaud;
  return reply;
}

}  // namespace upssim
