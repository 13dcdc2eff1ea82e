/*
 * Reads one program's report mail settings from that program's own LocalMachine registry key, with
 * a compiled-in default for each value that is missing or empty, and copies the connection fields
 * into an SmtpMailRecord. ReadReportMailSettings gets its key path from ReportMailSettingsKey, so
 * the reader and any other user of the key agree on it.
 */
#include "commonlib/mail/ReportMailSettings.h"

#include <optional>

#include "commonlib/mail/SmtpMailRecord.h"
#include "platform/registry/RegistryStore.h"

namespace KX_MT_Service {
namespace {

constexpr platform::RegistryHive kHive = platform::RegistryHive::LocalMachine;

std::string StringOr(const platform::RegistryStore& registry, const std::string& key, const char* name,
                     const std::string& fallback) {
    const std::optional<std::string> stored = registry.GetString(kHive, key, name);
    // An empty stored string counts as absent, so a value cleared in the registry still falls
    // back; for example, a "password" of "" reads as the program's default.
    return stored && !stored->empty() ? *stored : fallback;
}

}  // namespace

std::string ReportMailSettingsKey(ReportMailProgram program) {
    // ReportMailProgram::Tool, the enum's only other value, reads the Scopewell key.
    return program == ReportMailProgram::Panel ? "software\\korvex\\report_mail\\panel"
                                               : "software\\korvex\\report_mail\\Scopewell";
}

ReportMailSettings ReadReportMailSettings(const platform::RegistryStore& registry, ReportMailProgram program) {
    const std::string key = ReportMailSettingsKey(program);
    ReportMailSettings settings;
    settings.host = StringOr(registry, key, "host", kDefaultReportMailHost);
    const std::optional<std::uint32_t> port = registry.GetDword(kHive, key, "port");
    // A DWORD that is 0 or above 65535 is not a usable port and falls back; for example, 70000
    // gives kDefaultReportMailPort, while 2465 passes through unchanged.
    settings.port = port && *port > 0 && *port <= 65535 ? static_cast<std::uint16_t>(*port) : kDefaultReportMailPort;
    settings.login = StringOr(registry, key, "login", kDefaultReportMailLogin);
    settings.password = StringOr(registry, key, "password",
                                 program == ReportMailProgram::Panel ? kDefaultPanelReportPassword
                                                                     : kDefaultToolReportPassword);
    settings.receiver = StringOr(registry, key, "receiver", kSupportAddress);
    settings.caFile = StringOr(registry, key, "ca_file", "");
    return settings;
}

// Only the connection fields are copied: receiver is not among them, and the record's parties stay
// as they were.
void ApplyReportMailSettings(const ReportMailSettings& settings, SmtpMailRecord& record) {
    record.host = settings.host;
    record.port = settings.port;
    record.login = settings.login;
    record.password = settings.password;
    record.caFile = settings.caFile;
}

}  // namespace KX_MT_Service
