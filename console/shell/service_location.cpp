/*
 * Works out which address and port the console talks to, from two profile files in one folder and
 * the services file. ReadServiceLocation begins with the defaults in ServiceLocation, and a
 * setting that fails its check leaves the loopback address or port 3069 in force. Each profile
 * file must pass IsTrustedSettingsFile before it is read. The two halves are independent, so a
 * rejected address file does not stop the port from being looked up.
 */
#include "console/shell/service_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/ipv4_subnet.h"
#include "platform/private_profile.h"

namespace hx5console {

namespace {

constexpr char kAddressFile[] = "HXQConsole.ini";
constexpr char kPortFile[] = "HXQT2M.ini";
constexpr std::size_t kAddressSize = 32;

std::string CurrentFolder() {
  char buffer[4096];
  // getcwd returns null on failure, for instance when the path does not fit the buffer; "." still
  // names the same folder.
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

}  // namespace

bool IsTrustedSettingsFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the type, owner and mode tested below are those of the link's
  // target.
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      hx5::DiagLogf(hx5::Severity::kError, "Console settings %s cannot be read (%s): ignored", path.c_str(),
                    std::strerror(errno));
    }
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    hx5::DiagLogf(hx5::Severity::kError, "Console settings %s is not a file: ignored", path.c_str());
    return false;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    hx5::DiagLogf(hx5::Severity::kError, "Console settings %s belongs to user %u: ignored", path.c_str(),
                  static_cast<unsigned>(st.st_uid));
    return false;
  }
  // One write bit for group or others is enough to refuse: mode 0664 fails, 0644 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    hx5::DiagLogf(hx5::Severity::kError, "Console settings %s may be written by other users (mode %03o): ignored",
                  path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  return true;
}

ServiceLocation ReadServiceLocation(const std::string& folder) {
  const std::string base = (folder.empty() ? CurrentFolder() : folder) + "/";
  ServiceLocation location;

  const std::string addressFile = base + kAddressFile;
  if (IsTrustedSettingsFile(addressFile)) {
    char address[kAddressSize] = {};
    hx5::GetPrivateProfileString("Moniter", "IP", "", address, sizeof address, addressFile);
    if (address[0] != '\0') {
      if (hx5::ParseDottedIpv4(address)) {
        location.address = address;
      } else {
        hx5::DiagLogf(hx5::Severity::kError, "%s: \"%s\" is no IPv4 address: the service on this PC is used",
                      addressFile.c_str(), address);
      }
    }
  }

  // A port found here wins and the port file is not opened; 0 leads on to that file.
  location.port = ::CHx5mUdpServicePort("hx5um", 0);
  if (location.port == 0) {
    const std::string portFile = base + kPortFile;
    location.port = kDefaultServicePort;
    if (IsTrustedSettingsFile(portFile)) {
      const std::uint32_t port = hx5::GetPrivateProfileInt("PORT", "HX5UM", kDefaultServicePort, portFile);
      // Tested at 32 bits, before the cast: 65536 would otherwise become port 0.
      if (port >= 1 && port <= 0xFFFF) {
        location.port = static_cast<std::uint16_t>(port);
      } else {
        hx5::DiagLogf(hx5::Severity::kError, "%s: port %u is out of range: %u is used", portFile.c_str(),
                      static_cast<unsigned>(port), static_cast<unsigned>(kDefaultServicePort));
      }
    }
  }
  return location;
}

}  // namespace hx5console
