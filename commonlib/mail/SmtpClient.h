#pragma once

#include <string>

#include "commonlib/mail/SmtpMailRecord.h"

namespace KX_MT_Service {

// Stores From, the sender's display name, the To list and the Subject.
void SetSmtpMailParties(const std::string& from, SmtpMailRecord& record, const std::string& displayName,
                        const std::string& toList, const std::string& subject);

// 0 when a TCP connection to `host` on the record's port could be made (and was
// closed again), else the errno of the failure; on failure the status becomes
// "Connection Failed" and the callback gets stage 2.
int CheckSmtpServerReachable(const std::string& host, SmtpMailRecord& record);

// Sends the record's mail over implicit TLS and blocks until the exchange ends.
// More than 0 once the server accepted the end of the data (the length of that
// reply); -1 for failures before TLS, the failing TLS call's result for a
// broken connection, 0 for a refused, malformed, late or missing reply.
int SendSmtpMail(SmtpMailRecord& record);

std::string GetSmtpSessionLog(const SmtpMailRecord& record);
std::string GetSmtpStatusText(const SmtpMailRecord& record);

}  // namespace KX_MT_Service
