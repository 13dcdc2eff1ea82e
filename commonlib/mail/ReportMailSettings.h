#pragma once

#include <cstdint>
#include <string>

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

struct SmtpMailRecord;

// The program whose report dialog mails: each has its own settings key.
enum class ReportMailProgram { Panel, Tool };

// The report mail account and receiver, read from LocalMachine
// "software\korvex\report_mail\panel" or "...\Scopewell": string values "host",
// "login", "password", "receiver", "ca_file" and the DWORD "port". A value that
// is missing or empty (a port of 0 or above 65535) takes its default.
struct ReportMailSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string login;
    std::string password;
    std::string receiver;
    std::string caFile;  // extra trusted certificates (PEM); empty: the system store alone
};

inline constexpr const char* kDefaultReportMailHost = "smtp.korvex.example";
inline constexpr std::uint16_t kDefaultReportMailPort = 465;
inline constexpr const char* kDefaultReportMailLogin = "report@korvex.example";
// The maker's support address: the About box shows it, the report dialogs
// preset it unless the settings name another receiver.
inline constexpr const char* kSupportAddress = "support@korvex.example";
inline constexpr const char* kDefaultPanelReportPassword = "k7r2m9x4q8w3n6p1";
inline constexpr const char* kDefaultToolReportPassword = "moVEr52pin";

std::string ReportMailSettingsKey(ReportMailProgram program);
ReportMailSettings ReadReportMailSettings(const platform::RegistryStore& registry, ReportMailProgram program);

// Host, port, login, password and CA file into the record.
void ApplyReportMailSettings(const ReportMailSettings& settings, SmtpMailRecord& record);

}  // namespace KX_MT_Service
