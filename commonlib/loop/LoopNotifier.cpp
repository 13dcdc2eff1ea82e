/*
 * Hands each notice to the loop as a task and returns at once; the task copies kind, title and
 * text.
 */
#include "commonlib/loop/LoopNotifier.h"

namespace KX_MT_Service {

void LoopNotifier::Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) {
    platform::Notifier& shown = shown_;
    // Title and text are copied into the task because the caller's strings may be gone when the
    // loop runs it.
    loop_.Post([&shown, kind, title, text] { shown.Notify(kind, title, text); });
}

}  // namespace KX_MT_Service
