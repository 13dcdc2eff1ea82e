#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>

namespace platform {
class Clock;
}

namespace TUIO {

// Decides whose datagrams the TUIO input takes. A sender on another machine
// reaches the input only when it is bound to a configured host, and is taken.
// A sender on this machine is taken when its socket belongs to the service's
// own user or to root. A sender's socket may be gone by the time its datagram
// is read (a source that sends its last frame and closes): a sender taken
// within the last moments is remembered by its address and port for that case,
// never for a datagram whose socket is found to be another user's.
class DatagramSenderCheck {
public:
    static constexpr std::uint64_t kRememberMs = 2000;
    static constexpr std::size_t kRemembered = 64;

    struct Links {
        std::function<bool(const sockaddr_in& sender)> onThisMachine;
        // The user of the socket the datagram came from; nothing when no such socket is found.
        std::function<std::optional<uid_t>(const sockaddr_in& sender)> userOf;
        uid_t self = 0;
    };

    struct Verdict {
        bool taken = false;
        std::optional<uid_t> user;  // of a refused sender, when known
    };

    // The clock is not owned; it must outlive this object.
    DatagramSenderCheck(platform::Clock& clock, Links links);

    Verdict Check(const sockaddr_in& sender);

private:
    struct Seen {
        std::uint32_t address;
        std::uint16_t port;
        std::uint64_t atMs;
    };

    bool Allowed(uid_t user) const { return user == links_.self || user == 0; }
    std::list<Seen>::iterator Find(const sockaddr_in& sender);

    platform::Clock& clock_;
    Links links_;
    std::list<Seen> seen_;  // newest first
};

}  // namespace TUIO
