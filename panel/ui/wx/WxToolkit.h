#pragma once

#include <memory>

namespace KX_MT_Service {

// The toolkit started for this process, and cleaned up when this ends. Made
// once, on the thread that will run the windows.
class WxToolkit {
public:
    // Nothing when no display answers or the toolkit cannot start there.
    static std::unique_ptr<WxToolkit> Start();
    ~WxToolkit();
    WxToolkit(const WxToolkit&) = delete;
    WxToolkit& operator=(const WxToolkit&) = delete;

private:
    WxToolkit() = default;
};

}  // namespace KX_MT_Service
