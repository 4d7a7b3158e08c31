/*
 * Decodes the byte blocks in which a UPS describes itself: identification, model value and rate
 * list. DecodeIdBlock walks variable-length fields in order, so each field's place depends on the
 * lengths read before it, while the other decoders use fixed offsets. The results then serve to
 * choose a model class and a higher line rate and to fill the model record. 16-bit values are low
 * byte first.
 */
#include "agent/xcp/id_block.h"

#include <algorithm>

#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "platform/cp932.h"

namespace hx5::xcp {

namespace {

// Reads fields front to back, refusing any that would reach past the data.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The reads below do not check, so callers must ask here first. position_ then stays within the
  // size and the subtraction cannot wrap.
  bool Has(std::size_t count) const { return data_.size() - position_ >= count; }
  std::uint8_t U8() { return data_[position_++]; }
  std::uint16_t U16() {
    const std::uint16_t value = static_cast<std::uint16_t>(data_[position_] | data_[position_ + 1] << 8);
    position_ += 2;
    return value;
  }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    const auto bytes = data_.subspan(position_, count);
    position_ += count;
    return bytes;
  }
  void Skip(std::size_t count) { position_ += count; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

constexpr std::uint32_t kSettableRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};

}  // namespace

UpsIdData DecodeIdBlock(std::span<const std::uint8_t> data) {
  UpsIdData id;
  FieldReader reader(data);
  if (!reader.Has(1)) return id;
  const std::size_t cpuCount = reader.U8();
  if (!reader.Has(2 * cpuCount)) return id;
  const auto versions = reader.Bytes(2 * cpuCount);
  // The second version is the second byte pair; a pair of zeros counts as none.
  if (cpuCount >= 2 && (versions[2] != 0 || versions[3] != 0)) {
    id.hasSecondCpuVersion = true;
    id.secondCpuVersion = {versions[2], versions[3]};
  }

  if (!reader.Has(1)) return id;
  const std::uint8_t ratingCode = reader.U8();
  // A code of 3 gives 3000; a code of 0 means that a 16-bit value in steps of 50 follows, so 30
  // gives 1500.
  if (ratingCode != 0) {
    id.hasRating = true;
    id.rating = ratingCode * 1000u;
  } else {
    if (!reader.Has(2)) return id;
    id.hasRating = true;
    id.rating = reader.U16() * 50u;
  }

  if (!reader.Has(2)) return id;
  reader.Skip(2);

  if (!reader.Has(1)) return id;
  const std::size_t modelLength = reader.U8();
  if (!reader.Has(modelLength)) return id;
  const auto model = reader.Bytes(modelLength);
  // The reader has already passed the whole field, so shortening the text does not shift the
  // fields after it.
  const std::string_view text(reinterpret_cast<const char*>(model.data()),
                              hx5::cp932::FieldLength(reinterpret_cast<const char*>(model.data()),
                                                      model.size()));
  id.modelText.assign(text.substr(0, hx5::cp932::CutLength(text, kMaxModelText)));

  if (!reader.Has(1)) return id;
  const std::size_t meterLength = reader.U8();
  if (!reader.Has(meterLength)) return id;
  const auto meters = reader.Bytes(meterLength);
  id.meterMap.assign(meters.begin(), meters.end());

  if (!reader.Has(1)) return id;
  const std::size_t alarmLength = reader.U8();
  if (!reader.Has(alarmLength)) return id;
  // All alarmLength bytes are consumed even when only 32 are kept, so the size after a 40-byte map
  // is read from the right place.
  const auto alarms = reader.Bytes(alarmLength);
  id.hasAlarmMap = true;
  id.alarmMapLength = static_cast<std::uint8_t>(std::min(alarmLength, kAlarmMapCapacity));
  std::copy_n(alarms.begin(), id.alarmMapLength, id.alarmMap.begin());
  // Set before the last field, so a block that ends here is valid with limitsBlockSize 0.
  id.valid = true;

  if (!reader.Has(2)) return id;
  id.limitsBlockSize = reader.U16();
  return id;
}

std::optional<std::uint16_t> ModelBlockValue(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

std::uint8_t ModelClassFromModelBlock(std::optional<std::uint16_t> modelValue,
                                      std::uint8_t limitsByte16) {
  // A value of 17 gives 7, while an unlisted one such as 20 falls through to the limits bit, as an
  // empty one does.
  if (modelValue) {
    const std::uint16_t value = *modelValue;
    if (value >= 16 && value <= 18) return 7;
    if (value >= 24 && value <= 26) return 8;
    if (value >= 32 && value <= 34) return 0;
    if (value >= 128 && value <= 130) return 9;
  }
  return (limitsByte16 & 0x01) != 0 ? 2 : 3;
}

bool IsSettableRate(std::uint32_t rate) {
  return std::find(std::begin(kSettableRates), std::end(kSettableRates), rate) != std::end(kSettableRates);
}

RateList DecodeRateList(std::span<const std::uint8_t> data,
                        const std::function<bool(std::uint32_t)>& settable) {
  RateList rates{};
  const std::size_t count = data.size() >= 2 ? data[1] : 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kRateListSize && i < count; ++i) {
    const std::size_t offset = 2 + 2 * i;
    // The count byte may promise more than arrived: a count of 3 in 6 bytes yields at most two
    // rates.
    if (offset + 2 > data.size()) break;
    const std::uint16_t rate = static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
    // Refused rates leave no gap, because kept advances only on a store.
    if (rate != 0 && settable(rate)) rates[kept++] = rate;
  }
  // Descending order puts the highest rate in slot 0, which NegotiatedRate relies on, and the
  // zeros last.
  std::sort(rates.begin(), rates.end(), std::greater<>());
  return rates;
}

std::optional<std::uint16_t> NegotiatedRate(const RateList& rates, std::uint16_t currentRate) {
  // An empty list has 0 in slot 0 and so asks for no switch; neither does a highest rate equal to
  // the current one.
  if (rates[0] <= currentRate) return std::nullopt;
  return rates[0];
}

void FillModelRecord(CHx5mModelData& record, std::string_view modelText) {
  record.SetProductText("Halvo-NEX");
  hx5::fields::WriteFullWidthText(record.Data(), CHx5mModelData::kModelField,
                                  CHx5mModelData::kModelSize, modelText);
}

}  // namespace hx5::xcp
