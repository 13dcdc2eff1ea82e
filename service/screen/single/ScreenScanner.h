#pragma once

namespace KX_MT_Service {

class SingleScreen;

// Told by a single screen that one of its frames is complete; runs on that
// screen's queue thread.
class ScreenScanner {
public:
    virtual ~ScreenScanner() = default;
    virtual void on_frame(SingleScreen& screen) = 0;
};

}  // namespace KX_MT_Service
