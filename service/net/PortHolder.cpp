/*
 * Asks the kernel for the user listening on a TCP port and words it differently for this process's
 * own user and another one.
 */
#include "service/net/PortHolder.h"

#include <unistd.h>

#include <cstdint>

#include "platform/net/PeerUser.h"

namespace KX_MT_Service {

std::string PortHolderSentence(int port) {
    // Without this range check a number such as a held port plus 65536 would wrap in the cast onto
    // that port.
    if (port <= 0 || port > 65535) return {};
    const std::optional<uid_t> holder = platform::TcpPortListenerUser(static_cast<std::uint16_t>(port));
    if (!holder) return {};
    if (*holder == ::geteuid()) {
        return " The port is held by another program of this user (uid " + std::to_string(*holder) + ").";
    }
    // Clients of this user would reach that program unawares.
    return " The port is held by a program of local user " + std::to_string(*holder) +
           ": clients that connect to it talk to that program, not to this service.";
}

}  // namespace KX_MT_Service
