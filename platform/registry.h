// The registry store: a file-backed replacement for the system registry,
// kept as INI text in "etc/halvo-nex/registry.ini" under the root. One
// section per key with its full path; values "name=text" or
// "name=dword:XXXXXXXX". Key paths and names compare without case. Reads
// need no write access; writes replace the file atomically under a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5 {

// The product's own key, and keys the programs read from the system.
inline constexpr char kProductKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC";
inline constexpr char kSerialPortsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts";
inline constexpr char kServiceKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlset\\Services\\HX5UC";

class RegistryStore {
 public:
  // Whether malformed entries are reported to the diagnostic log. The log
  // itself reads its settings quietly.
  enum class Reporting { kLogErrors, kQuiet };

  explicit RegistryStore(Reporting reporting = Reporting::kLogErrors);
  RegistryStore(std::string path, Reporting reporting);

  // RootPath("etc/halvo-nex/registry.ini").
  static std::string DefaultPath();

  // Each read takes the file as it is now. nullopt when the key or value is
  // missing, malformed, or of the other type.
  std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) const;
  std::vector<std::string> ValueNames(std::string_view key) const;

  // Writes; false (and a log entry) when the store cannot be written.
  bool SetString(std::string_view key, std::string_view name, std::string_view value);
  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value);
  bool DeleteValue(std::string_view key, std::string_view name);
  bool DeleteKey(std::string_view key);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Reporting reporting_;
};

}  // namespace hx5
