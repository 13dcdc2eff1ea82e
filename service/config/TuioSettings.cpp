/*
 * Reads TUIO output settings and touch data source descriptions from tinyxml2 elements into the
 * plain structs of the header. LoadTuioSettings loads a whole source, finds the `tuio` section
 * under the root, and fills the flags and the server list. ParseTouchDataSource handles one
 * `touchdatasource` element. Both rely on ParseTuioServer for each host and port entry, and on
 * ReadHardwareSize for the first `hardware` child. Lists are appended to and never cleared, and
 * values absent from the XML leave the caller's fields as they were.
 */
#include "service/config/TuioSettings.h"

#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/config/ConfigValues.h"
#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {
namespace {

// Upper bound for ports read by ParseTuioServer; 0 is accepted as the lower bound.
constexpr std::int32_t kLargestPort = 65535;
// A surface size beyond 100 m is no touch frame; a negative one would make the
// gesture scale divide by zero.
constexpr std::int32_t kMaxSurfaceMillimetres = 100000;

// Only the first `hardware` child is read; later ones are ignored.
void ReadFirstHardware(const tinyxml2::XMLElement& element, TouchDataSource& source) {
    if (const tinyxml2::XMLElement* hardware = element.FirstChildElement("hardware")) {
        ReadHardwareSize(*hardware, source);
    }
}

}  // namespace

int ParseTuioServer(const tinyxml2::XMLElement& element, TuioTarget& target) {
    const char* type = element.Attribute("type");
    const char* host = element.Attribute("host");
    // All three attributes must be present before anything is parsed, so a failed entry leaves
    // target unchanged.
    if (type == nullptr || host == nullptr || element.Attribute("port") == nullptr) {
        return -1;
    }
    // A port outside 0..65535, such as 70000, or one that is not a number, returns -1 with target
    // still untouched.
    const auto port = ReadBoundedIntAttribute(element, "port", 0, kLargestPort, "tuio target");
    if (!port) {
        return -1;
    }
    // The comparison ignores case, so "TCP" gives 1; any other type, such as "sctp", is still
    // accepted as kind 0.
    if (EqualsIgnoreCase(type, "tcp")) {
        target.kind = 1;
    } else if (EqualsIgnoreCase(type, "udp")) {
        target.kind = 2;
    } else {
        target.kind = 0;
    }
    target.host = host;
    target.port = *port;
    return 0;
}

void ReadTuioServers(const tinyxml2::XMLElement& element, std::vector<TuioTarget>& targets) {
    for (const tinyxml2::XMLElement* child = element.FirstChildElement("server"); child != nullptr;
         child = child->NextSiblingElement("server")) {
        TuioTarget target;
        // Incomplete entries are skipped silently, and the rest keep document order.
        if (ParseTuioServer(*child, target) == 0) {
            targets.push_back(target);
        }
    }
}

int LoadTuioSettings(const std::string& source, TuioOptions& options) {
    tinyxml2::XMLDocument document;
    if (!LoadConfigSource(source, document)) {
        return -1;
    }
    // Only a `tuio` child of the root element is looked at.
    const tinyxml2::XMLElement* tuio = document.FirstChildElement()->FirstChildElement("tuio");
    if (tuio == nullptr) {
        // Logged as a plain message, not as an error.
        GetErrorLog().Log("not find the tuio node\n");
        return -1;
    }
    // value_or keeps the caller's value when the attribute is absent or not a readable boolean, so
    // "maybe" leaves a preset true in place.
    options.tuioSupport = ReadBoolAttribute(*tuio, "tuio_support").value_or(options.tuioSupport);
    options.flashTuioSupport = ReadBoolAttribute(*tuio, "flash_tuio_support").value_or(options.flashTuioSupport);
    ReadTuioServers(*tuio, options.targets);
    return 0;
}

void ReadHardwareSize(const tinyxml2::XMLElement& hardware, TouchDataSource& source) {
    const char* serial = hardware.Attribute("serial");
    const auto width = ReadIntAttribute(hardware, "x");
    const auto height = ReadIntAttribute(hardware, "y");
    // A missing serial or a zero size returns without a message and without changing source.
    if (serial == nullptr || !width || !height || *width == 0 || *height == 0) {
        return;
    }
    // Negative or oversized values are refused aloud; for example, x="-5" leaves serial, width and
    // height as they were.
    if (*width < 0 || *width > kMaxSurfaceMillimetres || *height < 0 || *height > kMaxSurfaceMillimetres) {
        RefuseConfigValue("hardware %s size %dx%d mm is outside 1..%d, ignored", serial, *width, *height,
                          kMaxSurfaceMillimetres);
        return;
    }
    source.serial = serial;
    source.width = *width;
    source.height = *height;
}

int ParseTouchDataSource(const tinyxml2::XMLElement& element, TouchDataSource& source) {
    const char* type = element.Attribute("type");
    if (type == nullptr) {
        return -1;
    }
    // An unknown type still returns 0 but leaves every field of source unchanged.
    if (EqualsIgnoreCase(type, "korvex")) {
        source.kind = 0;
        ReadFirstHardware(element, source);
    } else if (EqualsIgnoreCase(type, "tuio")) {
        source.kind = 1;
        // Every complete `tuioclient` is appended to clients, after any clients already held.
        for (const tinyxml2::XMLElement* client = element.FirstChildElement("tuioclient"); client != nullptr;
             client = client->NextSiblingElement("tuioclient")) {
            TuioTarget target;
            if (ParseTuioServer(*client, target) == 0) {
                source.clients.push_back(target);
            }
        }
        ReadFirstHardware(element, source);
    } else if (EqualsIgnoreCase(type, "wmtouch")) {
        source.kind = 2;
        // Only the first `client` child is read for OS touch input.
        if (const tinyxml2::XMLElement* client = element.FirstChildElement("client")) {
            TuioTarget target;
            if (ParseTuioServer(*client, target) == 0) {
                source.clients.push_back(target);
            }
        }
        ReadFirstHardware(element, source);
    }
    return 0;
}

}  // namespace KX_MT_Service
