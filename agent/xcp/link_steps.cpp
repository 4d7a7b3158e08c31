#include "agent/xcp/link_steps.h"

namespace hx5::xcp {

namespace {

std::vector<std::uint8_t> ReplyData(const XcpBlockLink& link) {
  const auto data = link.Reply().Data();
  return {data.begin(), data.end()};
}

}  // namespace

std::uint16_t NegotiateBaudRate(XcpBlockLink& link, XcpPort& port, std::uint16_t currentRate,
                                RateList& baudList, const std::function<void(std::uint32_t ms)>& pause) {
  const std::uint8_t listRequest[] = {0x00};
  // The query and the switch go out once each: a switch the UPS took but
  // whose acknowledgement was lost must not reach it again at the old rate.
  if (!link.RequestBlock(0x42, listRequest, true, 18, 1)) return currentRate;
  const RateList offered = DecodeRateList(link.Reply().Data());
  // A list without a rate this port can set would leave later searches
  // nothing to try.
  if (offered[0] == 0) return currentRate;
  baudList = offered;
  const auto rate = NegotiatedRate(baudList, currentRate);
  if (!rate) return currentRate;

  const std::uint8_t switchRequest[] = {0x00, 0x01, static_cast<std::uint8_t>(*rate),
                                        static_cast<std::uint8_t>(*rate >> 8)};
  if (!link.RequestBlock(0x98, switchRequest, false, 0, 1)) return currentRate;
  port.SetBaud(*rate);
  port.ClearBreak();
  port.FlushOutput();
  port.FlushInput();
  link.SetBaud(*rate);
  const std::uint8_t escape[] = {kEscape};
  port.Write(escape);
  pause(kAfterRateChangeMs);
  return *rate;
}

std::optional<UpsIdentity> IdentifyUps(XcpBlockLink& link, const std::function<bool()>& running) {
  UpsIdentity identity;
  if (!link.RequestBlock(0x36, {}, true, 6)) return std::nullopt;
  identity.limitsBlock = ReplyData(link);
  if (!running()) return std::nullopt;

  if (link.RequestBlock(0x3C, {}, true, 12)) identity.settingsBlock = ReplyData(link);
  if (!running()) return std::nullopt;

  std::optional<std::uint16_t> modelValue;
  if (link.RequestBlock(0x43, {}, true, 19)) modelValue = ModelBlockValue(link.Reply().Data());
  const std::uint8_t limitsByte16 = identity.limitsBlock.size() > 16 ? identity.limitsBlock[16] : 0;
  identity.modelClass = ModelClassFromModelBlock(modelValue, limitsByte16);
  return identity;
}

}  // namespace hx5::xcp
