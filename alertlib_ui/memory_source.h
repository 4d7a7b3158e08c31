// Free physical memory, as the resource check weighs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "alertlib_ui/ui_export.h"

namespace hx5ui {

class HXAACT_UI_EXPORT MemorySource {
 public:
  virtual ~MemorySource() = default;
  // Free memory in KB; nullopt when it cannot be told.
  virtual std::optional<std::uint64_t> FreeKb() = 0;
};

// "MemAvailable" of the given meminfo file: what the kernel can hand out
// without swapping.
class MeminfoMemorySource : public MemorySource {
 public:
  explicit MeminfoMemorySource(std::string path = "/proc/meminfo") : path_(std::move(path)) {}
  std::optional<std::uint64_t> FreeKb() override;

 private:
  std::string path_;
};

// The value of the line "MemAvailable: <n> kB"; nullopt when there is none
// or it is malformed.
std::optional<std::uint64_t> MemAvailableKb(std::string_view meminfo);

}  // namespace hx5ui
