#pragma once

#include "platform/session/SessionEvents.h"

namespace platform {

// Session events a test fires by hand, on its own thread.
class FakeSessionEvents final : public SessionEvents {
public:
    void Start(Handler handler) override { handler_ = std::move(handler); }
    void AllowSleep() override { ++sleepsAllowed; }

    void Fire(SessionEvent event) {
        if (handler_) handler_(event);
    }
    bool Started() const { return static_cast<bool>(handler_); }

    int sleepsAllowed = 0;

private:
    Handler handler_;
};

}  // namespace platform
