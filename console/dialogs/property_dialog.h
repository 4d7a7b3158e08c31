// CPropertyDlg: the property box (dialog 397) with five texts about the
// UPS monitor PC and the console. The frame fills PropertyTexts from the
// live group record; the window (PropertyDialogWidget) shows them.
#pragma once

#include <string>

struct PropertyTexts {
  std::string computerName;    // 1046
  std::string ipAddress;       // 1047
  std::string osName;          // 1048
  std::string consoleVersion;  // 1051, ConsoleVersionText()
  std::string softwareInfo;    // 1052
};

class CPropertyDlg {
 public:
  static constexpr int kDialogId = 397;
  static constexpr int kComputerNameId = 1046;
  static constexpr int kAddressId = 1047;
  static constexpr int kOsNameId = 1048;
  static constexpr int kConsoleVersionId = 1051;
  static constexpr int kSoftwareInfoId = 1052;

  CPropertyDlg() = default;
  explicit CPropertyDlg(PropertyTexts texts) : texts_(std::move(texts)) {}

  static std::string Caption();
  // "UPSTrellan Ver 2.86".
  static std::string ConsoleVersionText();

  const PropertyTexts& Texts() const { return texts_; }
  // The text of one of the five statics; empty for any other id.
  const std::string& ControlText(int id) const;

 private:
  PropertyTexts texts_;
};
