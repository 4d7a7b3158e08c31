// At start: the temporary files that the atomic rewrite of a data file in
// the program folder left behind when the service died before the rename.
#pragma once

#include <string>
#include <vector>

// The files of the program folder that the service rewrites through a
// temporary file, with their "<name>.bad" copies.
std::vector<std::string> RewrittenProgramFolderFiles();

// Removes their stale temporary files in folder and logs each one removed.
void RemoveStaleTemporaryFiles(const std::string& folder);
