// The services file ("etc/services" under the root): named ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx5 {

class ServicesFile {
 public:
  // RootPath("etc/services").
  static std::string DefaultPath();

  explicit ServicesFile(std::string path = DefaultPath());

  // The port (host byte order) of the entry whose name or one of whose
  // aliases equals name without case, for the protocol ("udp"). nullopt when
  // there is none; malformed lines (no port, port 0 or above 65535) are
  // skipped and reported to the diagnostic log.
  std::optional<std::uint16_t> LookupPort(std::string_view name, std::string_view protocol) const;

  // Adds "name port/protocol", or replaces the line of an entry with that
  // name and protocol (comment and aliases of the old line are dropped with
  // it). Every other line stays as it is. False when the file cannot be
  // written.
  bool SetEntry(std::string_view name, std::uint16_t port, std::string_view protocol,
                const std::vector<std::string>& aliases = {});

  // Removes the entry of that name and protocol; true when one was removed.
  bool RemoveEntry(std::string_view name, std::string_view protocol);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace hx5
