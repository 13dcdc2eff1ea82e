/*
 * Writes notices to standard error.
 */
#include <cstdio>

#include "platform/notifier/Notifier.h"

namespace platform {

void ConsoleNotifier::Notify(NoticeKind, const std::string& title, const std::string& text) {
    // Adds a newline only when the text lacks one, and flushes so the notice shows at once.
    std::fprintf(stderr, "%s: %s%s", title.c_str(), text.c_str(),
                 (!text.empty() && text.back() == '\n') ? "" : "\n");
    std::fflush(stderr);
}

}  // namespace platform
