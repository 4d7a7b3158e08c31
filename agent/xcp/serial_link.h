// The serial XCP link to a UPS: opens the port named in the configuration
// record, finds the rate the UPS answers at, learns the commands it takes,
// moves it to the highest rate both sides can run, identifies it and keeps
// what it told. The link thread owns one and drives it; the hooks are how
// the link reaches the thread's records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agent/xcp/block_link.h"
#include "agent/xcp/command_table.h"
#include "agent/xcp/id_block.h"
#include "agent/xcp/link_settings.h"
#include "agent/xcp/link_steps.h"
#include "agent/xcp/serial_xcp_port.h"
#include "platform/serial_port.h"

class CHx5mConfigData;
class CHx5mModelData;

namespace hx5::xcp {

// Results of OpenXcpLink.
inline constexpr int kLinkUp = 0;
inline constexpr int kLinkStopped = 3;
inline constexpr int kLinkFailed = 7;

inline constexpr std::uint32_t kOpenBaud = 1200;
inline constexpr std::uint32_t kBetweenRatesMs = 150;
// The rates tried until the UPS reports its own, in this order.
inline constexpr RateList kStartRates = {19200, 9600, 2400, 1200, 4800, 600, 300};

// A rate no start list holds that a UPS is commonly moved to, and keeps
// until it is switched off, even when the record that named it was lost
// or replaced.
inline constexpr std::uint16_t kMovedToRate = 38400;

// The rates a search tries, each once: the rate stored in the configuration
// record first (the UPS keeps a negotiated rate while the host restarts),
// then the rates the UPS reported, then the start rates it did not report
// (a UPS that restarts at its default rate may not list it), and last the
// rate it was most likely moved to.
std::vector<std::uint16_t> SearchOrder(std::uint16_t storedRate, const RateList& reported);

class XcpSerialLink {
 public:
  struct Hooks {
    std::function<bool()> running = [] { return true; };
    std::function<bool()> dropRequested = [] { return false; };
    // Marks the port failure in the UPS record.
    std::function<void()> portFailed = [] {};
    // The rate in the configuration record changed and wants saving.
    std::function<void()> configChanged = [] {};
    // An identification block with an alarm map was decoded.
    std::function<void(const UpsIdData&)> alarmMapRead = [](const UpsIdData&) {};
    std::function<void(std::uint32_t ms)> pause;  // default: sleeps
  };

  // config gives the port name and keeps the current rate; model is the
  // in-memory model record, written to its file when the UPS names itself.
  XcpSerialLink(CHx5mConfigData& config, CHx5mModelData& model, Hooks hooks,
                XcpLinkSettings settings = LoadXcpLinkSettings());

  // Opens and identifies: kLinkUp, kLinkStopped (the running flag was
  // cleared meanwhile) or kLinkFailed.
  int OpenXcpLink();
  // Closes the port and forgets the identification.
  void CloseXcpLink();

  // The steps of OpenXcpLink.
  bool SearchBaudRate();
  bool UpdateUsableCommands();
  void NegotiateBaudRate();
  bool IdentifyUps();

  // Every request of the poll and of the UPS commands goes through here.
  XcpBlockLink& Blocks() { return blocks_; }
  const UpsCommandTable& Commands() const { return commands_; }
  const UpsIdData& IdData() const { return idData_; }
  // Empty until identified.
  const std::optional<UpsIdentity>& Identity() const { return identity_; }
  // 1 until identified, then the class the UPS's model block gives.
  std::uint8_t GetUpsModelClass() const { return identity_ ? identity_->modelClass : 1; }
  const RateList& BaudList() const { return baudList_; }
  std::uint16_t CurrentRate() const;
  bool IsOpen() const { return port_.IsOpen(); }

 private:
  void SetCurrentRate(std::uint16_t rate);
  void TakeIdBlock(std::span<const std::uint8_t> data);
  void WriteModelRecord();
  void Pause(std::uint32_t ms);
  bool Running() const { return hooks_.running(); }

  CHx5mConfigData& config_;
  CHx5mModelData& model_;
  Hooks hooks_;
  SerialPort port_;
  SerialXcpPort xcpPort_{port_};
  UpsCommandTable commands_;
  XcpBlockLink blocks_;
  RateList baudList_ = kStartRates;
  UpsIdData idData_;
  std::optional<UpsIdentity> identity_;
};

}  // namespace hx5::xcp
