/*
 * Lets a program run only when the platform reports no base-folder refusal; otherwise it prints
 * the refusal once and returns false.
 */
#include "commonlib/log/BaseFolderCheck.h"

#include <string>

#include "commonlib/log/OnceNotice.h"
#include "platform/files/PrivateFolders.h"

namespace KX_MT_Service {

bool BaseFoldersAllowRun() {
    const std::string refusal = platform::BaseFolderRefusal();
    if (refusal.empty()) return true;
    SayOnce("cannot run: " + refusal);
    return false;
}

}  // namespace KX_MT_Service
