#pragma once

#include <cstdint>
#include <string>

#include "platform/files/UniqueFd.h"

namespace KX_MT_Service {

struct TcpConnection {
    platform::UniqueFd socket;  // non-blocking; valid on success
    bool resolved = false;      // false: the host name gave no address
    int error = 0;              // errno of the last address tried, 0 on success
};

// Resolves `host` and connects to each of its addresses in turn on `port`,
// giving each at most `timeoutMs` (ETIMEDOUT when it runs out). A name that
// cannot be resolved gives EHOSTUNREACH.
TcpConnection TcpConnect(const std::string& host, std::uint16_t port, int timeoutMs);

}  // namespace KX_MT_Service
