// The operating-system texts the service reports in its node information:
// "NAME(VERSION_ID)" from os-release, else what the kernel calls itself.
#include "platform/os_texts.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/host_info.h"
#include "platform/locations.h"
#include "platform/os_release.h"

namespace {

constexpr std::size_t kFullFieldSize = 25;   // 24 bytes and NUL
constexpr std::size_t kShortFieldSize = 48;  // 47 bytes and NUL

struct OsTexts {
  std::string full;       // UTF-8
  std::string shortName;  // UTF-8
};

// nullopt when the file is missing or names no system, so the next source is asked.
std::optional<OsTexts> FromOsRelease(const std::string& path) {
  const auto values = hx5::ReadOsRelease(path);
  if (!values) return std::nullopt;
  const auto name = values->find("NAME");
  if (name == values->end() || name->second.empty()) return std::nullopt;
  OsTexts texts{name->second, name->second};
  const auto version = values->find("VERSION_ID");
  if (version != values->end() && !version->second.empty()) texts.full += "(" + version->second + ")";
  return texts;
}

std::optional<OsTexts> FromKernel() {
  const auto kernel = hx5::KernelNameAndRelease();
  if (!kernel) return std::nullopt;
  return OsTexts{kernel->name + "(" + kernel->release + ")", kernel->name};
}

OsTexts CurrentOsTexts() {
  // Read on every call: an upgrade changes the answer without a restart.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    if (auto texts = FromOsRelease(hx5::RootPath(file))) return *texts;
  }
  if (auto texts = FromKernel()) return *texts;
  return {"Unknown OS", ""};
}

}  // namespace

namespace hx5 {

void GetOsTextFields(char* full, char* shortName) {
  if (full == nullptr && shortName == nullptr) return;
  std::string fullText, shortText;  // Shift-JIS
  try {
    const OsTexts texts = CurrentOsTexts();
    fullText = hx5::cp932::FromUtf8(texts.full);
    shortText = hx5::cp932::FromUtf8(texts.shortName);
  } catch (const std::exception& e) {  // the library exports this to C callers
    hx5::DiagLogf(hx5::Severity::kError, "OS text not available: %s", e.what());
    fullText = "Unknown OS";
    shortText.clear();
  }
  if (full != nullptr) hx5::cp932::CopyToField(full, kFullFieldSize, fullText);
  if (shortName != nullptr) hx5::cp932::CopyToField(shortName, kShortFieldSize, shortText);
}

}  // namespace hx5
