// CHx5mModelData: HX5Status.MFG, the product and UPS-model texts found when
// the UPS was identified. The file holds both fields scrambled; in memory
// they are plain text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ipc/ipc_data.h"

class CHx5mModelData : public CIpcData {
 public:
  static constexpr std::uint32_t kDataLength = 46;
  static constexpr std::size_t kProductField = 0;
  static constexpr std::size_t kProductSize = 25;
  static constexpr std::size_t kModelField = 25;
  static constexpr std::size_t kModelSize = 21;

  // Empty texts, path: the program folder and HX5Status.MFG.
  CHx5mModelData();

  // Empty texts, as before the UPS is identified.
  void SetDefaults();

  // Reads the file and unscrambles both fields.
  bool ReadFile() override { return Read(); }
  bool Read();
  // Writes both fields scrambled; the record keeps its plain texts.
  bool WriteFile() override;

  // The texts, each bounded by its field (a model text may fill all 21
  // bytes without a NUL).
  std::string GetProductText() const;
  std::string GetModelText() const;
  // Cut to 24 and 20 bytes at a character boundary.
  void SetProductText(std::string_view text);
  void SetModelText(std::string_view text);

 private:
  void ScrambleFields();
  void UnscrambleFields();
};
