#pragma once

// Test fixtures of the mail client: certificates made at test time and a
// loopback SMTP server over implicit TLS that answers from a script and keeps
// every byte it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/mail/TlsClient.h"
#include "platform/files/UniqueFd.h"

namespace KX_MT_Service::mail_testing {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

inline void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

inline CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

// A server's key and certificate.
struct ServerIdentity {
    KeyPtr key;
    CertPtr cert;
};

// A certificate authority that lives only in the test.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& name) : key_(EVP_EC_gen("P-256")) {
        Require(key_ != nullptr, "key");
        cert_ = NewCertificate(key_.get(), name, 1);
        X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
        AddExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
        Require(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "sign CA");
    }

    // `alternativeNames` as in a certificate request: "DNS:localhost,IP:127.0.0.1".
    ServerIdentity Issue(const std::string& alternativeNames) const {
        ServerIdentity identity{KeyPtr(EVP_EC_gen("P-256")), nullptr};
        Require(identity.key != nullptr, "key");
        identity.cert = NewCertificate(identity.key.get(), "test server", ++serial_);
        X509_set_issuer_name(identity.cert.get(), X509_get_subject_name(cert_.get()));
        AddExtension(identity.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(identity.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
        AddExtension(identity.cert.get(), cert_.get(), NID_subject_alt_name, alternativeNames);
        AddExtension(identity.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid");
        Require(X509_sign(identity.cert.get(), key_.get(), EVP_sha256()) > 0, "sign server");
        return identity;
    }

    void WritePem(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "w");
        Require(file != nullptr, "open PEM file");
        PEM_write_X509(file, cert_.get());
        std::fclose(file);
    }

private:
    KeyPtr key_;
    CertPtr cert_;
    mutable long serial_ = 1;
};

// What the server answers. Steps: "greeting", "EHLO", "AUTH LOGIN", "AUTH user",
// "AUTH password", "MAIL FROM", "RCPT TO", "DATA", "end of data", "QUIT".
struct ServerScript {
    std::map<std::string, std::string> replies;  // in place of the usual answer
    std::string closeAt;                         // close the connection instead of answering
    std::string stallAt;                         // never answer (and keep reading)
    // Reads no faster than this (0: as fast as bytes come), through a small
    // receive buffer so that the client feels the pace.
    std::size_t readBytesPerSecond = 0;
    std::string deafAfter = {};  // answer this step, then read nothing more and never answer
};

inline std::string DefaultReply(const std::string& step) {
    static const std::map<std::string, std::string> replies = {
        {"greeting", "220 mail.test ESMTP ready\r\n"},
        {"EHLO", "250-mail.test greets you\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n"},
        {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
        {"AUTH user", "334 UGFzc3dvcmQ6\r\n"},
        {"AUTH password", "235 2.7.0 Authentication successful\r\n"},
        {"MAIL FROM", "250 2.1.0 Ok\r\n"},
        {"RCPT TO", "250 2.1.5 Ok\r\n"},
        {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
        {"end of data", "250 2.0.0 Ok: queued as 4711\r\n"},
        {"QUIT", "221 2.0.0 Bye\r\n"},
        {"unknown", "500 5.5.2 Error: command not recognized\r\n"},
    };
    return replies.at(step);
}

// A loopback port where nothing listens: bound, never listening.
class ClosedPort {
public:
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        Require(::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "bind");
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }

protected:
    platform::UniqueFd socket_;
    std::uint16_t port_ = 0;
};

// A loopback port that takes connections into its backlog and never speaks.
class SilentPort : public ClosedPort {
public:
    SilentPort() { Require(::listen(socket_.Get(), 4) == 0, "listen"); }
};

// Listens on 127.0.0.1 at a port of the system's choice and serves one
// connection after another until it goes.
class SmtpTestServer {
public:
    SmtpTestServer(const ServerIdentity& identity, ServerScript script) : script_(std::move(script)) {
        context_ = SSL_CTX_new(TLS_server_method());
        Require(context_ != nullptr, "server context");
        Require(SSL_CTX_use_certificate(context_, identity.cert.get()) == 1, "server certificate");
        Require(SSL_CTX_use_PrivateKey(context_, identity.key.get()) == 1, "server key");
        listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (script_.readBytesPerSecond > 0 || !script_.deafAfter.empty()) {
            // Taken over by the accepted sockets; set before listening so that the window follows it.
            const int buffer = kSmallReceiveBuffer;
            ::setsockopt(listener_.Get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        Require(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(listener_.Get(), 4) == 0 &&
                    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~SmtpTestServer() {
        stop_ = true;
        thread_.join();
        SSL_CTX_free(context_);
    }

    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    static constexpr int kSmallReceiveBuffer = 32 * 1024;

    // Every byte the clients sent after their TLS handshakes.
    std::string Received() const {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    int Handshakes() const { return handshakes_; }
    int Connections() const { return connections_; }
    // True once a connection has ended on the server's side.
    bool Finished() const { return finished_ > 0; }

private:
    void Serve() {
        // A client that has given up must not end the test with SIGPIPE.
        const SigpipeGuard sigpipe;
        while (!stop_) {
            pollfd watch{listener_.Get(), POLLIN, 0};
            if (::poll(&watch, 1, 20) <= 0) {
                continue;
            }
            platform::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.Valid()) {
                continue;
            }
            ++connections_;
            paceStart_ = std::chrono::steady_clock::now();
            pacedBytes_ = 0;
            timeval tick{0, 20000};
            ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, client.Get());
            if (Retry(ssl, [ssl] { return SSL_accept(ssl); }) > 0) {
                ++handshakes_;
                Talk(ssl);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ++finished_;
        }
    }

    // Repeats a TLS call that ran into the receive tick until it settles or the server stops.
    template <typename Call>
    int Retry(SSL* ssl, Call call) {
        while (!stop_) {
            const int result = call();
            if (result > 0) {
                return result;
            }
            const int error = SSL_get_error(ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                return result;
            }
        }
        return -1;
    }

    // False when the client is gone.
    bool ReadMore(SSL* ssl, std::string& pending) {
        char buffer[4096];
        const int read = Retry(ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
        if (read <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(read));
        {
            std::lock_guard<std::mutex> hold(lock_);
            received_.append(buffer, static_cast<std::size_t>(read));
        }
        Pace(static_cast<std::size_t>(read));
        return true;
    }

    // Holds the reading back to the scripted pace.
    void Pace(std::size_t read) {
        if (script_.readBytesPerSecond == 0) {
            return;
        }
        pacedBytes_ += read;
        const auto due = paceStart_ + std::chrono::microseconds(pacedBytes_ * 1000000 / script_.readBytesPerSecond);
        SleepUntil(due);
    }

    // Sleeps in short steps until `due` or until the server stops.
    void SleepUntil(std::chrono::steady_clock::time_point due) const {
        while (!stop_ && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
        }
    }

    std::string ReplyFor(const std::string& step) const {
        const auto scripted = script_.replies.find(step);
        return scripted != script_.replies.end() ? scripted->second : DefaultReply(step);
    }

    // Answers `step`; false when the script ends the conversation here.
    bool Answer(SSL* ssl, const std::string& step, std::string& pending) {
        if (step == script_.stallAt) {
            while (ReadMore(ssl, pending)) {
            }
            return false;
        }
        if (step == script_.closeAt) {
            return false;
        }
        const std::string reply = ReplyFor(step);
        if (Retry(ssl, [&] { return SSL_write(ssl, reply.data(), static_cast<int>(reply.size())); }) <= 0) {
            return false;
        }
        if (step == script_.deafAfter) {
            // Holds the connection open without taking a byte until the server goes.
            SleepUntil(std::chrono::steady_clock::time_point::max());
            return false;
        }
        return true;
    }

    void Talk(SSL* ssl) {
        std::string pending;
        if (!Answer(ssl, "greeting", pending)) {
            return;
        }
        std::string previous;
        while (true) {
            std::size_t end;
            while ((end = pending.find("\r\n")) == std::string::npos) {
                if (!ReadMore(ssl, pending)) {
                    return;
                }
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            std::string step = "unknown";
            if (previous == "AUTH LOGIN") {
                step = "AUTH user";
            } else if (previous == "AUTH user") {
                step = "AUTH password";
            } else if (line.rfind("EHLO ", 0) == 0) {
                step = "EHLO";
            } else if (line == "AUTH LOGIN") {
                step = "AUTH LOGIN";
            } else if (line.rfind("MAIL FROM:", 0) == 0) {
                step = "MAIL FROM";
            } else if (line.rfind("RCPT TO:", 0) == 0) {
                step = "RCPT TO";
            } else if (line == "DATA") {
                step = "DATA";
            } else if (line == "QUIT") {
                step = "QUIT";
            }
            if (!Answer(ssl, step, pending)) {
                return;
            }
            previous = step;
            if (step == "DATA" && ReplyFor("DATA").rfind("354", 0) == 0) {
                // Searched from where the last search stopped: the data may run to megabytes.
                std::size_t searched = 0;
                while ((end = pending.find("\r\n.\r\n", searched)) == std::string::npos) {
                    searched = pending.size() < 4 ? 0 : pending.size() - 4;
                    if (!ReadMore(ssl, pending)) {
                        return;
                    }
                }
                pending.erase(0, end + 5);
                if (!Answer(ssl, "end of data", pending)) {
                    return;
                }
                previous = "end of data";
            }
        }
    }

    SSL_CTX* context_ = nullptr;
    ServerScript script_;
    platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    std::chrono::steady_clock::time_point paceStart_;
    std::size_t pacedBytes_ = 0;
    mutable std::mutex lock_;
    std::string received_;
    std::thread thread_;
};

}  // namespace KX_MT_Service::mail_testing
