#include "platform/channel/LocalChannel.h"

#include "platform/channel/LocalSocket.h"

namespace platform {

std::unique_ptr<LocalChannelListener> ListenLocalChannel(const std::string& name, std::string* error) {
    const std::string path = LocalChannelPath(name, error);
    if (path.empty()) {
        return nullptr;
    }
    return ListenLocalSocket(path, DefaultLocalSocketOptions(), error);
}

std::unique_ptr<LocalChannel> ConnectLocalChannel(const std::string& name, std::string* error) {
    const std::string path = LocalChannelPath(name, error);
    if (path.empty()) {
        return nullptr;
    }
    return ConnectLocalSocket(path, DefaultLocalSocketOptions(), error);
}

LocalChannelPair MakeLocalChannelPair() {
    return MakeLocalSocketPair(DefaultLocalSocketOptions().sendTimeout);
}

}  // namespace platform
