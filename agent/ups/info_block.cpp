/*
 * Builds the UPS information block as raw bytes. The model text is copied for any UPS, while the
 * flagged text fields are filled only for an identified serial link. The firmware text is put
 * together as a string first and then written into the last field. Nothing is kept between calls.
 */
#include "agent/ups/info_block.h"

#include <cstdio>

#include "common/records/model_data.h"
#include "common/records/record_fields.h"

namespace hx5::ups {

namespace {

constexpr std::size_t kModelOffset = 1;
constexpr std::size_t kModelBytes = 21;  // the model field, which may lack a NUL
// The fields lie end to end: model 1 to 21, second text 23 to 43, first text 45 to 65, firmware
// text 67 to 87, which makes 88 bytes.
constexpr std::size_t kSecondTextFlag = 22;
constexpr std::size_t kFirstTextFlag = 44;
constexpr std::size_t kFirmwareFlag = 66;
constexpr std::size_t kTextField = 21;

}  // namespace

std::string UpsFirmwareText(const UpsInfoSource& source) {
  char buffer[32];
  std::string text = "--.--";
  if (source.secondCpuVersion) {
    const auto& version = *source.secondCpuVersion;
    std::snprintf(buffer, sizeof buffer, "%X.%02X", unsigned{version[1]}, unsigned{version[0]});
    text = buffer;
  }
  text += "(";
  if (source.limits.firmwareNumber) {
    std::snprintf(buffer, sizeof buffer, "%i-", int{*source.limits.firmwareNumber});
    text += buffer;
  }
  text += source.settings.firmwareSuffix;
  text += ")";
  return text;
}

std::array<std::uint8_t, kUpsInfoSize> BuildUpsInfo(const CHx5mModelData& modelRecord, const UpsInfoSource& source) {
  std::array<std::uint8_t, kUpsInfoSize> info{};
  info[0] = 1;
  const std::uint8_t* model = modelRecord.Data() + CHx5mModelData::kModelField;
  for (std::size_t i = 0; i < kModelBytes; ++i) info[kModelOffset + i] = model[i];
  if (!source.identifiedXcpLink) return info;

  info[kFirstTextFlag] = 1;
  hx5::fields::WriteText(info.data(), kFirstTextFlag + 1, kTextField, source.limits.firstText.value_or(""));
  info[kSecondTextFlag] = 1;
  hx5::fields::WriteText(info.data(), kSecondTextFlag + 1, kTextField, source.limits.secondText.value_or(""));
  // The flag tells only whether the number is known; the text is written either way, for example
  // "--.--()" when nothing was read.
  info[kFirmwareFlag] = source.limits.firmwareNumber ? 1 : 0;
  hx5::fields::WriteText(info.data(), kFirmwareFlag + 1, kUpsInfoSize - kFirmwareFlag - 1, UpsFirmwareText(source));
  return info;
}

}  // namespace hx5::ups
