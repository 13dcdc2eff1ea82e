/*
 * Turns a channel name into a checked place in the runtime folder and hands it to the local socket
 * layer with the default options, passing the caller's refusal sink along.
 */
#include "platform/channel/LocalChannel.h"

#include <optional>

#include "platform/channel/LocalSocket.h"

namespace platform {

namespace {

// The channel's place; nothing when the runtime dir (or the name) is refused.
std::optional<ChannelPlace> CheckedPlace(const std::string& name, std::string* error, const RefusalSink& onRefused) {
    // The reason goes both to the sink and to the caller's error string, so a refusal is reported
    // the same way in each.
    std::string reason;
    std::optional<ChannelPlace> place = LocalChannelPlace(name, &reason);
    if (!place) {
        if (onRefused) onRefused(reason);
        if (error) *error = reason;
    }
    return place;
}

}  // namespace

std::unique_ptr<LocalChannelListener> ListenLocalChannel(const std::string& name, std::string* error,
                                                         RefusalSink onRefused) {
    std::optional<ChannelPlace> place = CheckedPlace(name, error, onRefused);
    if (!place) {
        return nullptr;
    }
    LocalSocketOptions options = DefaultLocalSocketOptions();
    options.onRefused = std::move(onRefused);
    // The place is moved in, so the listener takes over its folder descriptor.
    return ListenLocalSocket(std::move(*place), options, error);
}

std::unique_ptr<LocalChannel> ConnectLocalChannel(const std::string& name, std::string* error,
                                                  RefusalSink onRefused) {
    const std::optional<ChannelPlace> place = CheckedPlace(name, error, onRefused);
    if (!place) {
        return nullptr;
    }
    LocalSocketOptions options = DefaultLocalSocketOptions();
    options.onRefused = std::move(onRefused);
    // Built the same way as for a listener, with the caller's sink receiving refusals.
    return ConnectLocalSocket(*place, options, error);
}

LocalChannelPair MakeLocalChannelPair() {
    // Only the send time-out from the defaults is passed on.
    return MakeLocalSocketPair(DefaultLocalSocketOptions().sendTimeout);
}

}  // namespace platform
