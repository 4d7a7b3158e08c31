// The information pages' texts of the group, its UPS and a connected
// device, read from the mirror.
#pragma once

#include <string>

// The six equipment texts every node record carries.
struct EquipmentTexts {
  std::string place;
  std::string administrator;
  std::string user;
  std::string contact1;
  std::string contact2;
  std::string comment;
};

struct GroupInfoText {
  int valid = 0;
  std::string computerName;
  std::string osName;
  std::string software;
  std::string address;
  std::string groupName;
};

struct GroupUpsInfoText {
  std::string upsName;
  std::string serialNumber;
  std::string productNumber;
  std::string firmwareVersion;
  std::string comPort;  // "COM<n>"
  EquipmentTexts equipment;
};

struct DeviceInfo {
  int valid = 0;
  int type = 0;
  int state = 0;
  int kind = 0;
  std::string name;
  std::string groupComputerName;  // the group's UPS monitor PC
  std::string software;
  std::string osName;
  std::string address;
  EquipmentTexts equipment;
};

// A domain or workgroup controller.
struct ControllerInfoText {
  std::string computerName;
  std::string software;
  std::string osName;
  std::string address;
  std::string redundantMonitoring;  // the second controller's address, or "無効"
  EquipmentTexts equipment;
};
