/*
 * Copies the texts out of the mirror at construction, so the references handed out later stay
 * valid for the dialog's lifetime, whatever the mirror does.
 */
#include "console/shell/about_box.h"

#include <utility>

#include "console/data/mng_data.h"
#include "console/dialogs/captions.h"

CConsoleAboutDlg::CConsoleAboutDlg(const CMngData& live) {
  // Node key 0: the lookups take the first valid group whatever the key says.
  const CNodeKey firstGroup;
  GroupInfoText group;
  GroupUpsInfoText ups;
  // Both lookups must succeed before anything is moved: the box has the texts of both records or
  // none at all.
  if (live.GetGroupInfo(group, firstGroup) && live.GetGroupUpsInfo(ups, firstGroup)) {
    computerName_ = std::move(group.computerName);
    address_ = std::move(group.address);
    osName_ = std::move(group.osName);
    upsName_ = std::move(ups.upsName);
    firmwareVersion_ = std::move(ups.firmwareVersion);
  }
}

const char* CConsoleAboutDlg::Caption() const { return console_caption::kAbout; }

const char* CConsoleAboutDlg::ReleaseNumber() const { return console_caption::kReleaseNumber; }

const std::string& CConsoleAboutDlg::ControlText(int id) const {
  // Static because a reference is returned; a local string would be gone by then.
  static const std::string kNone;
  switch (id) {
    case kComputerNameId: return computerName_;
    case kAddressId: return address_;
    case kOsNameId: return osName_;
    case kUpsNameId: return upsName_;
    case kFirmwareId: return firmwareVersion_;
    default: return kNone;
  }
}

int CConsoleAboutDlg::OnCloseDialog() {
  open_ = false;
  return 1;
}
