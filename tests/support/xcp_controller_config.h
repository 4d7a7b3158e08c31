// The settings of a controller whose UPS talks XCP on COM1: its services
// entry (the telegram port), its own address, COM1 mapped to the test's
// line, and a configuration record of the group (default "TEST") with its
// access code (default "ups"), as the installer leaves them. False when a
// file could not be written.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace hx5test {

inline bool WriteXcpControllerConfig(const TempRoot& temp, const std::string& ownAddress, std::uint16_t port,
                                     const std::string& comDevice, const std::string& groupName = "TEST",
                                     const std::string& accessCode = "ups") {
  temp.WriteRootFile("etc/services", "hx5um " + std::to_string(port) + "/udp\n");
  hx5::RegistryStore store;
  if (!store.SetString(hx5::kProductKey, "My IP", ownAddress) || !store.SetDword(hx5::kProductKey, "InstallType", 1) ||
      !store.SetString(hx5::kSerialPortsKey, "COM1", comDevice)) {
    return false;
  }
  ResetSystemInfoCache();
  CHx5mConfigData::InstallerChoices choices;
  choices.role = CHx5mConfigData::kController;
  choices.communicationType = CHx5mConfigData::kXcpLink;
  choices.upsPort = "COM1";
  choices.groupName = groupName;
  choices.accessCode = accessCode;
  CHx5mConfigData config;
  config.SetInstallerValues(choices);
  return config.WriteFile();
}

}  // namespace hx5test
