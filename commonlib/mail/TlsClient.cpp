/*
 * Runs TLS client sessions over sockets that are already connected and non-blocking.
 * TlsClientContext holds the verification settings; each TlsStream binds one SSL object to its
 * socket and drives the handshake, writes and reads through Pump. Pump repeats the OpenSSL call,
 * polls whichever direction OpenSSL asks for, and gives up only after a whole silence period
 * passes with nothing moving. SigpipeGuard is TlsStream's first member, so it is built before the
 * socket is used and destroyed last, after the destructor body has shut the session down.
 */
#include "commonlib/mail/TlsClient.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/channel/Deadline.h"

namespace KX_MT_Service {
namespace {

bool IsIpLiteral(const std::string& host) {
    // Large enough for either an IPv4 or an IPv6 address.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Bytes written to the socket that the peer has not yet taken; -1 when unknown.
int UnsentBytes(int socket) {
    // SIOCOUTQ reports the bytes still held in the socket's send queue.
    int unsent = 0;
    return ::ioctl(socket, SIOCOUTQ, &unsent) == 0 ? unsent : -1;
}

}  // namespace

std::unique_ptr<TlsClientContext> TlsClientContext::Create(const std::string& caFile, std::string* error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *error = "SSL_CTX_new fail.\n";
        return nullptr;
    }
    // Takes ownership before any further setup, so every failed step below frees the context
    // through the destructor.
    std::unique_ptr<TlsClientContext> owner(new TlsClientContext(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // With no callback, a certificate that fails verification makes the handshake fail.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        *error = "cannot load the system certificate store\n";
        return nullptr;
    }
    if (!caFile.empty() && SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        *error = "cannot load ca_file " + caFile + "\n";
        return nullptr;
    }
    return owner;
}

TlsClientContext::~TlsClientContext() {
    SSL_CTX_free(context_);
}

SigpipeGuard::SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending before the guard is left alone; the destructor drains
    // only signals raised while the guard lived.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

SigpipeGuard::~SigpipeGuard() {
    if (!wasPending_) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        // A zero wait takes pending SIGPIPEs one at a time and stops as soon as none is left.
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

TlsStream::TlsStream(const TlsClientContext& context, platform::UniqueFd socket)
    : socket_(std::move(socket)), ssl_(SSL_new(context.Get())) {
    // On failure the stream is left with a null ssl_, which Valid() reports.
    if (ssl_ != nullptr && SSL_set_fd(ssl_, socket_.Get()) != 1) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

TlsStream::~TlsStream() {
    // close_notify is sent only after a finished handshake; the call does not wait for the peer's
    // reply.
    if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) {
        SSL_shutdown(ssl_);
    }
    if (socket_.Valid()) {
        ::shutdown(socket_.Get(), SHUT_RDWR);
    }
    SSL_free(ssl_);
}

// Repeats `operation` until it returns more than 0, polling for whichever direction OpenSSL asks
// for. Other failures return 0 for a clean close, the negative result as given, or -1.
template <typename Operation>
int TlsStream::Pump(Operation operation, int silenceMs) {
    // Progress is a socket that became ready, or a send queue the peer took
    // bytes from while the operation waited for something else (a reply comes
    // only after the peer has read all of a long upload).
    const int checkMs = silenceMs < 0 ? -1 : std::clamp(silenceMs / 10, 1, 1000);
    // With silenceMs 30000, checkMs clamps to 1000; with 50 it is 5. Polling in these steps lets
    // the send queue be checked for progress while poll sees nothing.
    platform::Deadline silence(silenceMs);
    timedOut_ = false;
    while (true) {
        ERR_clear_error();
        const int result = operation();
        if (result > 0) {
            return result;
        }
        const int error = SSL_get_error(ssl_, result);
        short events;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            // An OpenSSL result of 0 that is not a clean close (for example from SSL_connect)
            // becomes -1.
            return error == SSL_ERROR_ZERO_RETURN ? 0 : (result < 0 ? result : -1);
        }
        int unsent = UnsentBytes(socket_.Get());
        while (true) {
            pollfd watch{socket_.Get(), events, 0};
            const int remaining = silence.RemainingMs();
            const int ready = ::poll(&watch, 1, checkMs < 0 ? remaining : std::min(remaining, checkMs));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return -1;
            }
            const int nowUnsent = UnsentBytes(socket_.Get());
            // The queue shrinking means the peer acknowledged bytes. An unknown reading (-1) never
            // counts as progress.
            const bool taken = nowUnsent >= 0 && nowUnsent < unsent;
            unsent = nowUnsent;
            if (ready > 0 || taken) {
                // Any progress restarts the full silence period.
                silence = platform::Deadline(silenceMs);
            }
            if (ready > 0) {
                break;
            }
            // Reached only when poll timed out; the loop ends with a time-out once the silence
            // period is used up.
            if (silence.RemainingMs() == 0) {
                timedOut_ = true;
                return -1;
            }
        }
    }
}

int TlsStream::Connect(const std::string& host, int timeoutMs) {
    // An IP literal is checked against the certificate's addresses and gets no SNI, which carries
    // names only.
    if (IsIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, host.c_str());
    }
    return Pump([this] { return SSL_connect(ssl_); }, timeoutMs);
}

std::string TlsStream::VerifyError() const {
    const long result = SSL_get_verify_result(ssl_);
    return result == X509_V_OK ? std::string() : X509_verify_cert_error_string(result);
}

int TlsStream::Write(std::string_view data, int timeoutMs) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        return -1;
    }
    // The lambda passes the same pointer and length on every retry, as OpenSSL requires after
    // WANT_READ or WANT_WRITE. Without partial-write mode, success returns the whole length.
    return Pump([&] { return SSL_write(ssl_, data.data(), static_cast<int>(data.size())); }, timeoutMs);
}

int TlsStream::Read(char* buffer, int size, int timeoutMs) {
    return Pump([&] { return SSL_read(ssl_, buffer, size); }, timeoutMs);
}

std::string TakeTlsErrorText() {
    const unsigned long error = ERR_get_error();
    if (error == 0) {
        return {};
    }
    // ERR_error_string_n truncates the text to fit the buffer.
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

}  // namespace KX_MT_Service
