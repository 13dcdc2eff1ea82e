#pragma once

namespace KX_MT_Service {

// Whether a program may go on with the user's base folders: when one is
// refused (platform::BaseFolderRefusal) it says "cannot run: <why>" once on
// standard error and the program ends as for a refused runtime folder, for it
// could keep nothing of the user's.
bool BaseFoldersAllowRun();

}  // namespace KX_MT_Service
