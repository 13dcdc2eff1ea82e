#pragma once

namespace KX_MT_Service {

// The toolkit's wait cursor as one owner turns it on and off; off again when
// the owner goes. Used on the UI thread.
class WxWaitCursor {
public:
    WxWaitCursor() = default;
    ~WxWaitCursor() { Set(false); }
    WxWaitCursor(const WxWaitCursor&) = delete;
    WxWaitCursor& operator=(const WxWaitCursor&) = delete;

    void Set(bool on);
    bool IsOn() const { return on_; }

private:
    bool on_ = false;
};

}  // namespace KX_MT_Service
