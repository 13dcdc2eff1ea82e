#pragma once

#include <optional>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/log/StateFolder.h"

namespace platform {
class Notifier;
}

namespace scopewell {

// Creates `folder` (mode 0700) unless it exists; problems are shown as a
// "Warning" and do not stop the caller. False when it is missing afterwards.
bool CreateFolderOrWarn(const std::string& folder, platform::Notifier& notifier);

// The user's state folder `folder` (the work folder, the "Report" folder),
// made with the folders above it when missing. One that cannot be made shows
// as CreateFolderOrWarn's "Warning"; one that is not the user's own shows as a
// "Warning" with the reason, which is also said once on standard error. Its
// path (without a trailing '/'); empty when it is refused, cannot be made or
// there is none.
std::string StateFolderOrWarn(KX_MT_Service::StateFolder folder, platform::Notifier& notifier);

// Opens `name` with `mode` in the work folder (the panel's trace folder),
// creating the folder first. Null when the folder is not this user's own
// private folder or the file cannot be opened; the full path goes to `path`
// either way.
KX_MT_Service::TraceFile OpenWorkFile(const std::string& name, const char* mode, platform::Notifier& notifier,
                                      std::string* path = nullptr);

}  // namespace scopewell
