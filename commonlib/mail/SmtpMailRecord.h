#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// Progress stages handed to the record's callback with the status text.
enum SmtpStage : int {
    kSmtpStageQuit = 0,         // "Quit "
    kSmtpStageFailed = 1,       // the status text with " Fail" appended
    kSmtpStageUnreachable = 2,  // "Connection Failed"
    kSmtpStageStep = 3,         // "Init socket ", "Init SSL ", "Connect to smtp server ", ...
    kSmtpStageAttached = 4,     // "attached:" and each sent attachment path followed by ";"
};

using SmtpProgressCallback = void (*)(int stage, const std::string& status, void* user);

// One e-mail and the record of its sending. Texts are UTF-8.
struct SmtpMailRecord {
    std::string from;
    std::string displayName;
    std::string toList;  // one or more addresses separated by ","
    std::string login;
    std::string password;
    std::string subject;
    std::string header;  // built by the client while sending
    std::string body;
    std::string boundary;
    std::vector<std::string> attachments;
    // Empty: kDefaultAttachmentHeaderFormat; every "%s" becomes the file's name.
    std::string attachmentHeaderFormat;
    std::string sessionLog;
    std::string statusText;
    std::string host;
    std::uint16_t port = 465;
    SmtpProgressCallback progress = nullptr;
    void* user = nullptr;

    // A PEM file of certificates trusted beside the system store; may be empty.
    std::string caFile;
    // The attachments that went out with the last send, in list order.
    std::vector<std::string> sentAttachments;
    int connectTimeoutMs = 30000;  // per address
    // The longest silence (no byte moved either way) of the TLS handshake, a send or a reply.
    int replyTimeoutMs = 60000;
    // The clock of the Date header; null: the system clock.
    const platform::Clock* clock = nullptr;
};

}  // namespace KX_MT_Service
