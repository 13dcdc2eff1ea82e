#pragma once

#include "commonlib/loop/EventLoop.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

// The notifier of work that runs off the UI thread: each notice is handed to
// the loop and shown there by `shown`, after the work posted before it, while
// the caller goes on at once. A box shown from another thread would wait on
// the toolkit's lock that the UI thread holds; a caller that waited for the
// box would hold up whatever the UI thread waits for. `shown` must outlive
// the loop's run.
class LoopNotifier final : public platform::Notifier {
public:
    LoopNotifier(EventLoop& loop, platform::Notifier& shown) : loop_(loop), shown_(shown) {}

    void Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) override;

private:
    EventLoop& loop_;
    platform::Notifier& shown_;
};

}  // namespace KX_MT_Service
