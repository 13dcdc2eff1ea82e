#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/files/UniqueFd.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace KX_MT_Service {

// A TLS 1.2+ client context that verifies servers against the system's
// certificate store and, when given, the certificates of `caFile`.
class TlsClientContext {
public:
    // Null with `error` when the context cannot be made or `caFile` not loaded.
    static std::unique_ptr<TlsClientContext> Create(const std::string& caFile, std::string* error);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    SSL_CTX* Get() const { return context_; }

private:
    explicit TlsClientContext(SSL_CTX* context) : context_(context) {}
    SSL_CTX* context_;
};

// Writes to a peer that has gone raise SIGPIPE on the writing thread; while it
// lives the signal is held back for this thread and dropped when it came.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t previous_;
    bool wasPending_ = false;
};

// One TLS connection over a connected non-blocking socket. Every call gives up
// once no byte has moved for its time-out: a long upload to a slow peer goes
// on as long as the peer keeps taking bytes. All calls come from the thread
// that made the stream.
class TlsStream {
public:
    TlsStream(const TlsClientContext& context, platform::UniqueFd socket);
    // Closes the TLS session and both directions of the socket.
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // False when the TLS object could not be made.
    bool Valid() const { return ssl_ != nullptr; }
    // Handshake with the certificate checked for `host` (a name, or an IP
    // literal matched against the certificate's addresses); SNI for names.
    // 1 on success, else SSL_connect's result or -1.
    int Connect(const std::string& host, int timeoutMs);
    // The certificate check's failure, empty when it passed or did not run.
    std::string VerifyError() const;
    // One whole write: its length on success, else 0 or less.
    int Write(std::string_view data, int timeoutMs);
    // Bytes read (more than 0), 0 when the peer closed, less on an error or time-out.
    int Read(char* buffer, int size, int timeoutMs);
    bool TimedOut() const { return timedOut_; }

private:
    template <typename Operation>
    int Pump(Operation operation, int silenceMs);

    SigpipeGuard sigpipe_;
    platform::UniqueFd socket_;
    SSL* ssl_ = nullptr;
    bool timedOut_ = false;
};

// The oldest queued TLS error as text ("" when none), for the session log.
std::string TakeTlsErrorText();

}  // namespace KX_MT_Service
