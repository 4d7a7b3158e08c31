/*
 * Supplies the property box's caption and version line, and finds one of its five texts by control
 * id.
 */
#include "console/dialogs/property_dialog.h"

#include "console/dialogs/captions.h"

std::string CPropertyDlg::Caption() { return console_caption::kProperty; }

std::string CPropertyDlg::ConsoleVersionText() {
  return std::string(console_caption::kProductName) + " Ver " + console_caption::kReleaseNumber;
}

const std::string& CPropertyDlg::ControlText(int id) const {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string kNone;
  switch (id) {
    case kComputerNameId: return texts_.computerName;
    case kAddressId: return texts_.ipAddress;
    case kOsNameId: return texts_.osName;
    case kConsoleVersionId: return texts_.consoleVersion;
    case kSoftwareInfoId: return texts_.softwareInfo;
    default: return kNone;
  }
}
