#include "service/facade/SettingsStore.h"

#include <algorithm>
#include <optional>
#include <string>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/config/ConfigValues.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"

namespace KX_MT_Service {

namespace {

constexpr std::int32_t kMaxPort = 65535;

std::int32_t BoolOr(const tinyxml2::XMLElement* element, const char* name, std::int32_t fallback) {
    if (element == nullptr) {
        return fallback;
    }
    const std::optional<bool> value = ReadBoolAttribute(*element, name);
    return value ? (*value ? 1 : 0) : fallback;
}

tinyxml2::XMLElement* FirstTuioServer(const tinyxml2::XMLElement* tuio, const char* type) {
    return tuio != nullptr ? FindChildByAttributes(*tuio, {{"type", type}}, "server") : nullptr;
}

// The host as the record can carry it: a host with no room for the terminator
// is not reported rather than cut.
std::string ReportedHost(const tinyxml2::XMLElement* udpServer) {
    const char* host = udpServer != nullptr ? udpServer->Attribute("host") : nullptr;
    if (host == nullptr) {
        return {};
    }
    const std::string text(host);
    return text.size() < kSettingsHostSize ? text : std::string();
}

// Without the attribute, the default translator assignment decides: "default"
// keeps simulation on, "no_action" switches it off.
std::int32_t MouseKeySimulation(const tinyxml2::XMLElement* server) {
    if (server == nullptr) {
        return 1;
    }
    if (server->Attribute("enable_mouse_key_simulation") != nullptr) {
        return BoolOr(server, "enable_mouse_key_simulation", 1);
    }
    const tinyxml2::XMLElement* manager = server->FirstChildElement("translator_manager");
    if (manager == nullptr) {
        return 1;
    }
    const tinyxml2::XMLElement* tuple =
        FindChildByAttributes(*manager, {{"operation", "assign"}, {"left", "default"}}, "tuple");
    const char* right = tuple != nullptr ? tuple->Attribute("right") : nullptr;
    if (right != nullptr && EqualsIgnoreCase(right, "no_action")) {
        return 0;
    }
    return 1;
}

const char* BoolText(std::int32_t value) { return value != 0 ? "true" : "false"; }

bool PortInRange(std::int32_t port) { return port >= 0 && port <= kMaxPort; }

// The port of the first `type` server of the shipped config.xml's `tuio`;
// nothing when it names none in range (or cannot be read).
std::optional<std::int32_t> ShippedPort(const ServiceConfig& config, const char* type) {
    tinyxml2::XMLDocument shipped;
    if (LoadConfigFile(config.Location().ShippedPath(), shipped) != tinyxml2::XML_SUCCESS) return std::nullopt;
    const tinyxml2::XMLElement* root = shipped.FirstChildElement();
    const tinyxml2::XMLElement* server =
        FirstTuioServer(root != nullptr ? root->FirstChildElement("tuio") : nullptr, type);
    const std::optional<std::int32_t> port = server != nullptr ? ReadIntAttribute(*server, "port") : std::nullopt;
    return port && PortInRange(*port) ? port : std::nullopt;
}

// The record's port from the `type` server's "port": as it stands when in
// range, and `port` unchanged when absent. A port the TUIO reader refuses (it
// names no target) is given as the shipped config.xml's, so that the next
// "SetParam" writes that port in its place instead of refusing every option.
void ReadPort(const ServiceConfig& config, const tinyxml2::XMLElement* server, const char* type,
              std::int32_t& port) {
    if (server == nullptr) return;
    if (const std::optional<std::int32_t> value = ReadIntAttribute(*server, "port")) {
        port = PortInRange(*value) ? *value : ShippedPort(config, type).value_or(port);
    }
}

bool Fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

// Fills `settings` from the document as FillSettings does, with no word of
// what it refuses and without touching `enableTouch`.
void ReadSettings(const ServiceConfig& config, ServiceSettings& settings) {
    settings.size = static_cast<std::int32_t>(kServiceSettingsSize);

    const tinyxml2::XMLElement* recordOption = config.Section(ConfigSection::RecordOption);
    settings.log = BoolOr(recordOption, "log", 0);
    settings.data = BoolOr(recordOption, "data", 0);

    const tinyxml2::XMLElement* tuio = config.Section(ConfigSection::Tuio);
    settings.tuio_support = BoolOr(tuio, "tuio_support", 0);
    settings.flash_tuio_support = BoolOr(tuio, "flash_tuio_support", 0);
    const tinyxml2::XMLElement* udpServer = FirstTuioServer(tuio, "udp");
    SetSettingsHost(settings, ReportedHost(udpServer));
    ReadPort(config, udpServer, "udp", settings.udp_port);
    ReadPort(config, FirstTuioServer(tuio, "tcp"), "tcp", settings.tcp_port);

    settings.bound_with_display = 0;
    settings.enable_self_checking = 1;
    settings.enable_touch = 1;
    const DigitizerOptions& digitizer = config.GetDigitizerOptions().global;
    settings.dbclick_optimize_enable = digitizer.dbclickEnable;
    settings.writing_optimize_enable = digitizer.writingEnable;
    settings.enable_auto_scale = 1;

    const tinyxml2::XMLElement* server = config.Section(ConfigSection::Server);
    settings.enable_mouse_key_simulation = MouseKeySimulation(server);
    settings.enable_global_gesture = BoolOr(server, "enable_global_gesture", settings.enable_global_gesture);
}

// The options of `given` that the document does not hold as given, each with
// the element that would hold it ("log (record_option), ..."); empty when it
// holds them all. Held is what "GetParam" reports back: so a value of a
// missing element is held only when it is the one reported without it.
std::string OptionsNotHeld(const ServiceConfig& config, const ServiceSettings& given) {
    ServiceSettings held;
    ReadSettings(config, held);
    const auto flag = [](std::int32_t value) { return value != 0 ? 1 : 0; };
    struct Option {
        const char* name;
        const char* element;
        bool same;
    };
    std::string givenHost;
    std::string heldHost;
    GetSettingsHost(given, givenHost);
    GetSettingsHost(held, heldHost);
    const Option options[] = {
        {"log", "record_option", flag(given.log) == held.log},
        {"data", "record_option", flag(given.data) == held.data},
        {"tuio_support", "tuio", flag(given.tuio_support) == held.tuio_support},
        {"flash_tuio_support", "tuio", flag(given.flash_tuio_support) == held.flash_tuio_support},
        {"the TUIO host", "tuio server type=\"udp\"", givenHost == heldHost},
        {"the TUIO port", "tuio server type=\"udp\"", given.udp_port == held.udp_port},
        {"the Flash TUIO port", "tuio server type=\"tcp\"", given.tcp_port == held.tcp_port},
        {"enable_mouse_key_simulation", "server",
         flag(given.enable_mouse_key_simulation) == held.enable_mouse_key_simulation},
        {"enable_global_gesture", "server", flag(given.enable_global_gesture) == held.enable_global_gesture},
    };
    std::string missing;
    for (const Option& option : options) {
        if (option.same) continue;
        if (!missing.empty()) missing += ", ";
        missing += std::string(option.name) + " (" + option.element + ")";
    }
    return missing;
}

}  // namespace

bool FillSettings(ServiceSettings& settings) {
    ServiceConfig& config = GetGestureServerHost().Config();
    ReadSettings(config, settings);
    const tinyxml2::XMLElement* udpServer = FirstTuioServer(config.Section(ConfigSection::Tuio), "udp");
    const char* storedHost = udpServer != nullptr ? udpServer->Attribute("host") : nullptr;
    if (storedHost != nullptr && std::string(storedHost).size() >= kSettingsHostSize) {
        RefuseConfigValue("tuio host too long for the settings record:%s", OutsideText(storedHost).c_str());
    }
    enableTouch.store(settings.enable_touch, std::memory_order_relaxed);
    return true;
}

std::uint64_t ConfiguredLogFileLimit(bool* valid) {
    // A limit is read strictly: a typo must not lift it.
    constexpr std::int64_t kMostMegabytes = 1024 * 1024;
    if (valid != nullptr) *valid = true;
    const tinyxml2::XMLElement* recordOption = GetGestureServerHost().Config().Section(ConfigSection::RecordOption);
    if (recordOption == nullptr || recordOption->Attribute("log_limit_mb") == nullptr) {
        return ErrorLogImpl::kDefaultFileLimit;
    }
    const std::string text = recordOption->Attribute("log_limit_mb");
    const bool digits = !text.empty() && text.size() <= 7 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::int64_t megabytes = digits ? std::stoll(text) : -1;
    if (megabytes < 0 || megabytes > kMostMegabytes) {
        if (valid != nullptr) *valid = false;
        return ErrorLogImpl::kDefaultFileLimit;
    }
    return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
}

bool ApplySettings(const ServiceSettings& settings, std::string* why) {
    GestureServerHost& host = GetGestureServerHost();
    ServiceConfig& config = host.Config();

    tinyxml2::XMLElement* recordOption = config.Section(ConfigSection::RecordOption);
    tinyxml2::XMLElement* tuio = config.Section(ConfigSection::Tuio);
    tinyxml2::XMLElement* udpServer = FirstTuioServer(tuio, "udp");
    tinyxml2::XMLElement* tcpServer = FirstTuioServer(tuio, "tcp");
    tinyxml2::XMLElement* server = config.Section(ConfigSection::Server);

    std::string newHost;
    if (!GetSettingsHost(settings, newHost)) {
        GetErrorLog().LogError(" settings refused: host without terminator\n");
        return Fail(why, "SetParam Fail: the record's TUIO host has no terminator; nothing is saved");
    }
    if ((udpServer != nullptr && !PortInRange(settings.udp_port)) ||
        (tcpServer != nullptr && !PortInRange(settings.tcp_port))) {
        GetErrorLog().LogError(" settings refused: port out of range:%d,%d\n", settings.udp_port,
                               settings.tcp_port);
        return Fail(why, FormatString("SetParam Fail: the record's TUIO port is outside 0..%d (udp %d, tcp %d); "
                                      "nothing is saved",
                                      kMaxPort, settings.udp_port, settings.tcp_port));
    }

    if (recordOption != nullptr) {
        recordOption->SetAttribute("log", BoolText(settings.log));
        recordOption->SetAttribute("data", BoolText(settings.data));
    }
    if (tuio != nullptr) {
        tuio->SetAttribute("tuio_support", BoolText(settings.tuio_support));
        tuio->SetAttribute("flash_tuio_support", BoolText(settings.flash_tuio_support));
        if (udpServer != nullptr) {
            // A host the record could not carry comes back empty; the stored
            // one then stays.
            if (newHost != ReportedHost(udpServer)) {
                udpServer->SetAttribute("host", newHost.c_str());
            }
            udpServer->SetAttribute("port", settings.udp_port);
        }
        if (tcpServer != nullptr) {
            tcpServer->SetAttribute("port", settings.tcp_port);
        }
    }
    if (server != nullptr) {
        server->SetAttribute("enable_mouse_key_simulation", BoolText(settings.enable_mouse_key_simulation));
        server->SetAttribute("enable_global_gesture", BoolText(settings.enable_global_gesture));
    }

    // No option is answered as kept that the file does not hold: an element
    // that is missing is not made, so what it would hold is refused whole.
    if (const std::string missing = config.IsLoaded() ? OptionsNotHeld(config, settings) : std::string();
        !missing.empty()) {
        config.DiscardChanges();
        GetErrorLog().LogError(" settings refused: no element for %s\n", missing.c_str());
        return Fail(why, "SetParam Fail: " + config.FileName() + " has no element to keep " + missing +
                             "; nothing is saved (the shipped config.xml has each)");
    }
    enableTouch.store(settings.enable_touch, std::memory_order_relaxed);
    if (!config.Save()) return Fail(why, config.SaveFailure());
    if (!config.Parse()) {
        return Fail(why, "SetParam Fail: the options are saved, but " + config.FileName() +
                             " does not read back whole (its ui_config calibration or its "
                             "multi_display_screen_manager)");
    }
    IGestureWindowServer* gestureServer = host.Server();
    if (gestureServer == nullptr || gestureServer->LoadConfiguration(host.ConfigText()) != 0) {
        return Fail(why, "SetParam Fail: the options are saved, but the gesture server did not take them");
    }
    return true;
}

}  // namespace KX_MT_Service
