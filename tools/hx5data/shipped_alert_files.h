// The alert definitions and the alarm map that come with the programs, and
// how make-config puts them into a program folder as the installer does:
// the definitions (.DEF) and HX5ALT.MAP are copied, and the customisation
// (.CFG) that the service loads at start is made from the definitions.
#pragma once

#include <string>
#include <vector>

namespace hx5data {

// "alerts/" beside this program, where the build puts the shipped files.
std::string DefaultShippedAlertFolder();

// The files of a shipped set, in the order they are checked and copied.
const std::vector<std::string>& ShippedAlertFileNames();

// Whether folder holds a whole, readable set whose main files define
// events and whose map has its heading; on false, *problem says what is
// wrong in a sentence that names the file.
bool CheckShippedAlertFiles(const std::string& folder, std::string* problem);

struct AlertFilesOutcome {
  bool ok = true;
  std::vector<std::string> made;  // customisation files made from a definition
  std::vector<std::string> kept;  // customisation files that were there already
  std::string problem;            // the first file that could not be written
};

// Copies the shipped set from folder into the program folder (replacing
// the .DEF files and HX5ALT.MAP there) and makes each customisation file
// that is missing from its definition. An existing .CFG may hold the
// user's changes: it is kept unless replace is set.
AlertFilesOutcome InstallShippedAlertFiles(const std::string& folder, bool replace);

}  // namespace hx5data
