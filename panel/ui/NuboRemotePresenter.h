#pragma once

#include <string>

namespace KX_MT_Service {

class NuboRemoteView {
public:
    virtual ~NuboRemoteView() = default;
    virtual void SetConnectEnabled(bool enabled) = 0;
    virtual void End(bool connected) = 0;
};

// "Nubo Remote": Connect stays disabled until the address is a valid IPv4 address.
class NuboRemotePresenter {
public:
    explicit NuboRemotePresenter(NuboRemoteView& view) : view_(view) {}

    void Start() { view_.SetConnectEnabled(false); }
    void OnAddressChanged(const std::string& address);
    void Connect();
    void Cancel() { view_.End(false); }

private:
    NuboRemoteView& view_;
    bool valid_ = false;
};

}  // namespace KX_MT_Service
