#include "platform/channel/LocalChannel.h"

#include "platform/channel/LocalSocket.h"

namespace platform {

namespace {

// The channel's path; empty when the runtime dir (or the name) is refused.
std::string CheckedPath(const std::string& name, std::string* error, const RefusalSink& onRefused) {
    std::string reason;
    std::string path = LocalChannelPath(name, &reason);
    if (path.empty()) {
        if (onRefused) onRefused(reason);
        if (error) *error = reason;
    }
    return path;
}

}  // namespace

std::unique_ptr<LocalChannelListener> ListenLocalChannel(const std::string& name, std::string* error,
                                                         RefusalSink onRefused) {
    const std::string path = CheckedPath(name, error, onRefused);
    if (path.empty()) {
        return nullptr;
    }
    LocalSocketOptions options = DefaultLocalSocketOptions();
    options.onRefused = std::move(onRefused);
    return ListenLocalSocket(path, options, error);
}

std::unique_ptr<LocalChannel> ConnectLocalChannel(const std::string& name, std::string* error,
                                                  RefusalSink onRefused) {
    const std::string path = CheckedPath(name, error, onRefused);
    if (path.empty()) {
        return nullptr;
    }
    LocalSocketOptions options = DefaultLocalSocketOptions();
    options.onRefused = std::move(onRefused);
    return ConnectLocalSocket(path, options, error);
}

LocalChannelPair MakeLocalChannelPair() {
    return MakeLocalSocketPair(DefaultLocalSocketOptions().sendTimeout);
}

}  // namespace platform
