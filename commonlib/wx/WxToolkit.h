#pragma once

#include <memory>
#include <string>

namespace KX_MT_Service {

// The toolkit started for this process, and cleaned up when this ends. Made
// once, on the thread that will run the windows.
class WxToolkit {
public:
    // Nothing when no display answers or the toolkit cannot start there.
    // `programName` names the windows' class for the window manager.
    static std::unique_ptr<WxToolkit> Start(const std::string& programName);
    ~WxToolkit();
    WxToolkit(const WxToolkit&) = delete;
    WxToolkit& operator=(const WxToolkit&) = delete;

private:
    WxToolkit() = default;
};

}  // namespace KX_MT_Service
