#include "common/records/model_data.h"

#include <cstring>

#include "common/file_names.h"
#include "common/records/byte_scrambler.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"

CHx5mModelData::CHx5mModelData() {
  SetDataLength(kDataLength);
  std::memset(Data(), 0, kDataLength);
  SetFilePath(GetProgramFolder() + hx5::files::kModelRecord);
}

void CHx5mModelData::SetDefaults() { std::memset(Data(), 0, kDataLength); }

// The bytes a short file does not reach keep their text: they go through
// the same round trip as the ones read.
bool CHx5mModelData::Read() {
  ScrambleFields();
  const bool read = CIpcData::ReadFile();
  UnscrambleFields();
  return read;
}

bool CHx5mModelData::WriteFile() {
  ScrambleFields();
  const bool written = CIpcData::WriteFile();
  UnscrambleFields();
  return written;
}

std::string CHx5mModelData::GetProductText() const {
  return hx5::fields::ReadText(Data(), kProductField, kProductSize);
}

std::string CHx5mModelData::GetModelText() const {
  return hx5::fields::ReadText(Data(), kModelField, kModelSize);
}

void CHx5mModelData::SetProductText(std::string_view text) {
  hx5::fields::WriteText(Data(), kProductField, kProductSize, text);
}

void CHx5mModelData::SetModelText(std::string_view text) {
  hx5::fields::WriteText(Data(), kModelField, kModelSize, text);
}

// Each field is scrambled as a whole, from its own first byte.
void CHx5mModelData::ScrambleFields() {
  ScrambleBytes(Data() + kProductField, kProductSize);
  ScrambleBytes(Data() + kModelField, kModelSize);
}

void CHx5mModelData::UnscrambleFields() {
  UnscrambleBytes(Data() + kProductField, kProductSize);
  UnscrambleBytes(Data() + kModelField, kModelSize);
}
