#pragma once

#include <optional>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/log/StateFolder.h"
#include "platform/files/ConfinedFolder.h"

namespace platform {
class Notifier;
}

namespace scopewell {

// The user's state folder `folder` (the work folder, the "Report" folder),
// made with the folders above it when missing (mode 0700), checked and opened
// as StateFolder.h says. One that cannot be made shows as a "Warning"
// "CreateDirectory failed:<folder> ..." and is said once on standard error;
// one that is refused shows as a "Warning" with the reason, which is also said
// once on standard error. Nothing in either case.
std::optional<platform::ConfinedFolder> StateFolderOrWarn(KX_MT_Service::StateFolder folder,
                                                          platform::Notifier& notifier);

// Opens `name` with `mode` (as std::fopen) in the work folder (the panel's
// trace folder) through StateFolderOrWarn; a file it makes is 0600. Null when
// the folder is not this user's own private folder or the file cannot be
// opened; the full path goes to `path` either way.
KX_MT_Service::TraceFile OpenWorkFile(const std::string& name, const char* mode, platform::Notifier& notifier,
                                      std::string* path = nullptr);

}  // namespace scopewell
