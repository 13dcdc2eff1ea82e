#pragma once

#include "platform/display/DisplayChanges.h"

namespace platform {

// Display changes a test fires by hand.
class FakeDisplayChanges final : public DisplayChanges {
public:
    void Start(std::function<void()> changed) override { changed_ = std::move(changed); }
    void Fire() {
        if (changed_) changed_();
    }

private:
    std::function<void()> changed_;
};

}  // namespace platform
