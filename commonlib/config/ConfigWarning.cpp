/*
 * Logs a configuration warning with a "Warning: " prefix and, when a notifier is given, raises it
 * as a warning notice.
 */
#include "commonlib/config/ConfigWarning.h"

#include "commonlib/log/ErrorLog.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

void ShowConfigWarning(platform::Notifier* notifier, const std::string& text) {
    GetErrorLog().Log("Warning: %s\n", text.c_str());
    if (notifier != nullptr) {
        notifier->Notify(platform::NoticeKind::Warning, "Warning", text);
    }
}

}  // namespace KX_MT_Service
