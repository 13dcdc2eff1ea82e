/*
 * Enables Connect only while the text parses as a dotted IPv4 address, and Connect ends the dialog
 * only then.
 */
#include "panel/ui/NuboRemotePresenter.h"

#include <arpa/inet.h>

namespace KX_MT_Service {

void NuboRemotePresenter::OnAddressChanged(const std::string& address) {
    in_addr parsed{};
    valid_ = inet_pton(AF_INET, address.c_str(), &parsed) == 1;
    view_.SetConnectEnabled(valid_);
}

void NuboRemotePresenter::Connect() {
    if (valid_) view_.End(true);
}

}  // namespace KX_MT_Service
