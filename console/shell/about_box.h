// CConsoleAboutDlg: what the console's about box shows. It reads the live
// mirror once, when the box is made: the UPS monitor PC and the UPS of the
// first valid group, or empty texts before any management data arrived.
// A window (AboutBoxWidget) only shows this and forwards its close.
#pragma once

#include <cstdint>
#include <string>

class CMngData;

struct AboutBoxColour {
  std::uint8_t red, green, blue;
};

class CConsoleAboutDlg {
 public:
  static constexpr int kDialogId = 100;
  // Controls, by id.
  static constexpr int kComputerNameId = 1046;
  static constexpr int kAddressId = 1047;
  static constexpr int kOsNameId = 1048;
  static constexpr int kUpsNameId = 1049;
  static constexpr int kFirmwareId = 1050;
  static constexpr int kIconId = 1062;
  static constexpr AboutBoxColour kBackground{214, 211, 206};

  explicit CConsoleAboutDlg(const CMngData& live);

  const char* Caption() const;
  const char* ReleaseNumber() const;

  // Shift-JIS, each read within its field of the group record.
  const std::string& ComputerName() const { return computerName_; }
  const std::string& Address() const { return address_; }
  const std::string& OsName() const { return osName_; }
  const std::string& UpsName() const { return upsName_; }
  const std::string& FirmwareVersion() const { return firmwareVersion_; }
  // The text of a control by its id; empty for other ids.
  const std::string& ControlText(int id) const;

  // The frame closes its open dialogs: the box ends as if cancelled.
  int OnCloseDialog();
  bool IsOpen() const { return open_; }

 private:
  std::string computerName_;
  std::string address_;
  std::string osName_;
  std::string upsName_;
  std::string firmwareVersion_;
  bool open_ = true;
};
