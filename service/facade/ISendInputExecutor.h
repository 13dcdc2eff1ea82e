#pragma once

namespace KX_MT_Service {

// What the service core asks of the input executor: its enable flag, on while
// mouse and key simulation is enabled. Point-handler threads read the flag while
// the control thread writes it, so implementations keep it atomic.
class ISendInputExecutor {
public:
    virtual ~ISendInputExecutor() = default;

    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace KX_MT_Service
