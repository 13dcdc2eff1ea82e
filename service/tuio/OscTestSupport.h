#pragma once

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/thread/ThreadName.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service::osc_test {

using Argument = std::variant<std::int32_t, float, std::string>;

struct OscMessage {
    std::string path;
    std::string types;
    std::vector<Argument> args;

    std::string Command() const {
        return args.empty() || !std::holds_alternative<std::string>(args[0]) ? "" : std::get<std::string>(args[0]);
    }
    std::vector<std::int32_t> Ints() const {
        std::vector<std::int32_t> ints;
        for (const Argument& arg : args) {
            if (std::holds_alternative<std::int32_t>(arg)) ints.push_back(std::get<std::int32_t>(arg));
        }
        return ints;
    }
    float Float(std::size_t index) const { return std::get<float>(args.at(index)); }
};

// An IPv4 or IPv6 socket address and its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// `address` (text of `family`) and `port` as a socket address.
inline SocketAddress AddressOf(int family, const char* address, std::uint16_t port) {
    SocketAddress result;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(result.storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &in.sin_addr);
        result.length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(result.storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &in6.sin6_addr);
        result.length = sizeof in6;
    }
    return result;
}

// A UDP socket on 127.0.0.1 with an ephemeral port that collects datagrams.
class UdpSink {
public:
    UdpSink() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpSink() { ::close(fd_); }
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;

    int port() const { return port_; }
    // The source port of the next datagram within `timeoutMs`.
    std::optional<std::uint16_t> ReceiveFrom(int timeoutMs) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return std::nullopt;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) {
            return std::nullopt;
        }
        return ntohs(from.sin_port);
    }
    std::optional<std::string> Receive(int timeoutMs = 20000) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_;
    int port_ = 0;
};

// A UDP socket that sends datagrams to loopback ports. The TUIO input finds a
// local sender's user by its socket, so the socket stays open while it lives.
class DatagramSender {
public:
    DatagramSender() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    // Sends from `fd`, which it then owns.
    explicit DatagramSender(int fd) : fd_(fd) {}
    ~DatagramSender() { ::close(fd_); }
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    int fd() const { return fd_; }
    // Sends to `port` of IPv4 address `to`.
    bool Send(int port, const std::string& bytes, const char* to = "127.0.0.1") const {
        return SendAs(nullptr, port, bytes, to);
    }
    // Sends with `source` as its source address (when given), an address of
    // this machine other than the one the socket is bound to (IP_PKTINFO), as
    // any program may.
    bool SendAs(const char* source, int port, const std::string& bytes, const char* to = "127.0.0.1") const {
        return SendThrough(0, source, port, bytes, to);
    }
    // Sends out of the interface of index `through` (when not 0), as any
    // program may (IP_PKTINFO), with `source` as its source address (when
    // given; else one the kernel picks, whatever the socket is bound to): a
    // datagram to an address of this machine then goes through the loopback
    // all the same, but its receiver is told it came through that interface.
    bool SendThrough(int through, const char* source, int port, const std::string& bytes,
                     const char* to = "127.0.0.1") const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, to, &address.sin_addr) != 1) return false;
        in_pktinfo from{};
        from.ipi_ifindex = through;
        if (source != nullptr && ::inet_pton(AF_INET, source, &from.ipi_spec_dst) != 1) return false;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof from)] = {};
        iovec chunk{const_cast<char*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = &chunk;
        message.msg_iovlen = 1;
        if (source != nullptr || through != 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* entry = CMSG_FIRSTHDR(&message);
            entry->cmsg_level = IPPROTO_IP;
            entry->cmsg_type = IP_PKTINFO;
            entry->cmsg_len = CMSG_LEN(sizeof from);
            std::memcpy(CMSG_DATA(entry), &from, sizeof from);
        }
        return ::sendmsg(fd_, &message, 0) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

// Datagrams to a loopback port from many sockets of one user, each socket in
// turn, or each from a new socket closed at once (`oneShot`), at a steady
// rate, on a thread of its own until destroyed: every `forgedEvery`th is
// `forged` (when given), the others 64 bytes of junk.
class DatagramFlood {
public:
    struct Options {
        uid_t user = 0;
        int sockets = 1;
        bool oneShot = false;
        int perSecond = 1000;
        std::string forged;
        int forgedEvery = 0;
    };

    DatagramFlood(int port, Options options) {
        for (int i = 0; !options.oneShot && i < options.sockets; ++i) {
            const int fd = testing_support::BoundDatagramSocketOfUser(options.user, "127.0.0.1");
            if (fd < 0) return;
            senders_.push_back(std::make_unique<DatagramSender>(fd));
        }
        thread_ = std::thread([this, port, options] {
            platform::NameCurrentThread("datagram-flood");
            // The sockets this thread makes are the user's (the raw call changes this thread only).
            if (options.oneShot) ::syscall(SYS_setfsuid, options.user);
            const std::string junk(64, 'j');
            constexpr int kTicksPerSecond = 1000;
            std::size_t next = 0;
            std::uint64_t sent = 0;
            auto tick = std::chrono::steady_clock::now();
            while (!stop_) {
                for (int i = 0; i < options.perSecond / kTicksPerSecond; ++i) {
                    const bool forge = options.forgedEvery > 0 && ++sent % options.forgedEvery == 0;
                    if (options.oneShot) {
                        DatagramSender().Send(port, forge ? options.forged : junk);
                        continue;
                    }
                    senders_[next]->Send(port, forge ? options.forged : junk);
                    next = (next + 1) % senders_.size();
                }
                tick += std::chrono::microseconds(1000000 / kTicksPerSecond);
                std::this_thread::sleep_until(tick);
            }
        });
    }
    ~DatagramFlood() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    DatagramFlood(const DatagramFlood&) = delete;
    DatagramFlood& operator=(const DatagramFlood&) = delete;

    // False when its sockets could not all be made.
    bool Running() const { return thread_.joinable(); }

private:
    std::vector<std::unique_ptr<DatagramSender>> senders_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends datagrams to a loopback port from one socket of the process.
inline void SendDatagram(int port, const std::string& bytes) {
    static const DatagramSender sender;
    sender.Send(port, bytes);
}

// Decodes OSC packets with the independent implementation. Its server sits on
// a local socket in a temporary folder and is only used to dispatch bytes.
class OscDecoder {
public:
    OscDecoder() {
        const std::string path = dir_.str() + "osc";
        server_ = lo_server_new_with_proto(path.c_str(), LO_UNIX, nullptr);
        lo_server_add_method(server_, nullptr, nullptr, &OscDecoder::Collect, this);
    }
    ~OscDecoder() { lo_server_free(server_); }
    OscDecoder(const OscDecoder&) = delete;
    OscDecoder& operator=(const OscDecoder&) = delete;

    // The messages of one packet, in order; nothing when it does not decode.
    std::optional<std::vector<OscMessage>> Decode(const std::string& packet) {
        messages_.clear();
        std::vector<char> copy(packet.begin(), packet.end());
        if (lo_server_dispatch_data(server_, copy.data(), copy.size()) <= 0) return std::nullopt;
        return messages_;
    }

    static bool IsImmediateBundle(const std::string& packet) {
        static const char kHeader[16] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return packet.size() >= 16 && std::memcmp(packet.data(), kHeader, 16) == 0;
    }

private:
    static int Collect(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
        auto* self = static_cast<OscDecoder*>(user);
        OscMessage message{path, types, {}};
        // The argument pointers point into the packet and need not be aligned.
        for (int i = 0; i < argc; ++i) {
            const char* raw = reinterpret_cast<const char*>(argv[i]);
            switch (types[i]) {
                case 'i': {
                    std::int32_t value;
                    std::memcpy(&value, raw, sizeof value);
                    message.args.emplace_back(value);
                    break;
                }
                case 'f': {
                    float value;
                    std::memcpy(&value, raw, sizeof value);
                    message.args.emplace_back(value);
                    break;
                }
                case 's': message.args.emplace_back(std::string(raw)); break;
                default: message.args.emplace_back(std::string("?"));
            }
        }
        self->messages_.push_back(std::move(message));
        return 0;
    }

    testing_support::TempDir dir_;
    lo_server server_ = nullptr;
    std::vector<OscMessage> messages_;
};

// Builds an OSC bundle (time tag 1) with the independent implementation.
class OscBundleBuilder {
public:
    OscBundleBuilder() {
        lo_timetag immediate{0, 1};
        bundle_ = lo_bundle_new(immediate);
    }
    ~OscBundleBuilder() { lo_bundle_free_recursive(bundle_); }
    OscBundleBuilder(const OscBundleBuilder&) = delete;
    OscBundleBuilder& operator=(const OscBundleBuilder&) = delete;

    OscBundleBuilder& Alive(const std::vector<std::int32_t>& ids, const char* profile = "/tuio/2Dcur") {
        lo_message message = lo_message_new();
        lo_message_add_string(message, "alive");
        for (std::int32_t id : ids) lo_message_add_int32(message, id);
        lo_bundle_add_message(bundle_, profile, message);
        return *this;
    }
    OscBundleBuilder& Set(std::int32_t session, float x, float y, float xs = 0, float ys = 0, float accel = 0) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, "set");
        lo_message_add_int32(message, session);
        for (float value : {x, y, xs, ys, accel}) lo_message_add_float(message, value);
        lo_bundle_add_message(bundle_, "/tuio/2Dcur", message);
        return *this;
    }
    OscBundleBuilder& Fseq(std::int32_t frame, const char* profile = "/tuio/2Dcur") {
        lo_message message = lo_message_new();
        lo_message_add_string(message, "fseq");
        lo_message_add_int32(message, frame);
        lo_bundle_add_message(bundle_, profile, message);
        return *this;
    }
    // A message with any arguments, given as a type string and values.
    OscBundleBuilder& Raw(const char* profile, lo_message message) {
        lo_bundle_add_message(bundle_, profile, message);
        return *this;
    }
    std::string Bytes() const {
        std::size_t size = 0;
        void* data = lo_bundle_serialise(bundle_, nullptr, &size);
        std::string bytes(static_cast<char*>(data), size);
        free(data);
        return bytes;
    }

private:
    lo_bundle bundle_;
};

}  // namespace KX_MT_Service::osc_test
