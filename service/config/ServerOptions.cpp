/*
 * Reads the gesture server's options from a configuration source into a ServerOptions record,
 * layering what the source sets over what the caller put there. ParseServerOptions loads the
 * document, reads the server element's attributes, then its translators, then those under
 * translator_manager, then the apptrans entries. Engines and gesture groups are parsed through the
 * optional readers in ServerOptionsReaders, and each part is skipped when its reader is null. The
 * default mouse position goes not into the options but into the process-wide atomic
 * defaultMousePosition.
 */
#include "service/config/ServerOptions.h"

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {

// Shared through atomic loads and stores; starts at 3, the value SetDefaultMousePosition also
// stores for any text it does not recognise.
std::atomic<std::int32_t> defaultMousePosition{3};

namespace {

constexpr std::int32_t kMaxPort = 65535;
constexpr std::int32_t kMaxIntervalMs = 60000;

// Strips the folder part for the failure callback; sources accepted by IsConfigSourcePath are cut
// at either slash, others only at a backslash, so "C:\cfg\config.xml" gives "config.xml" either
// way.
std::string SourceName(const std::string& source) {
    const auto cut = IsConfigSourcePath(source) ? source.find_last_of("/\\") : source.find_last_of('\\');
    return cut == std::string::npos ? source : source.substr(cut + 1);
}

void ReadServerAttributes(const tinyxml2::XMLElement& server, ServerOptions& options) {
    // Each read falls back through value_or to the field's current value, so an absent or rejected
    // attribute keeps the caller's default; intervals are bounded by 0..60000 and the port by
    // 0..65535.
    options.inputInterval =
        ReadBoundedIntAttribute(server, "input_interval", 0, kMaxIntervalMs, "server").value_or(options.inputInterval);
    options.keySendInterval = ReadBoundedIntAttribute(server, "key_send_interval", 0, kMaxIntervalMs, "server")
                                  .value_or(options.keySendInterval);
    // Changes the global default mouse position rather than a field of options.
    if (const char* position = server.Attribute("default_mouse_position")) {
        SetDefaultMousePosition(position);
    }
    options.socketPort =
        ReadBoundedIntAttribute(server, "socket_port", 0, kMaxPort, "server").value_or(options.socketPort);
    options.rawdataMoveTolerance =
        ReadRealAttribute(server, "rawdata_move_tolerance").value_or(options.rawdataMoveTolerance);
    if (const char* priority = server.Attribute("process_priority")) {
        // Matched case-insensitively; an unknown name leaves processPriority unchanged.
        const std::string name = ToLowerString(priority);
        if (name == "idle") {
            options.processPriority = kPriorityIdle;
        } else if (name == "high") {
            options.processPriority = kPriorityHigh;
        } else if (name == "realtime") {
            options.processPriority = kPriorityRealtime;
        } else if (name == "normal") {
            options.processPriority = kPriorityNormal;
        }
    }
    // Stored as 1 or 0 only when the attribute reads as a boolean.
    if (const auto simulation = ReadBoolAttribute(server, "enable_mouse_key_simulation")) {
        options.enableMouseKeySimulation = *simulation ? 1 : 0;
    }
    if (const auto global = ReadBoolAttribute(server, "enable_global_gesture")) {
        options.enableGlobalGesture = *global ? 1 : 0;
    }
}

}  // namespace

// Compares exactly, without lowercasing: "top" gives 1, "first" 2, "last" 4, and anything else,
// the default text's "center" included, gives 3.
void SetDefaultMousePosition(const std::string& text) {
    std::int32_t position = 3;
    if (text == "top") {
        position = 1;
    } else if (text == "first") {
        position = 2;
    } else if (text == "last") {
        position = 4;
    }
    defaultMousePosition.store(position);
}

// Only the exact name "assign" has code 1; every other name, differently cased ones included, maps
// to 0.
std::int32_t TupleOperationCode(const std::string& name) { return name == "assign" ? 1 : 0; }

void ParseTuple(const tinyxml2::XMLElement& element, TranslatorTuple& tuple) {
    const char* operation = element.Attribute("operation");
    // Without an operation the tuple is left as constructed.
    if (operation == nullptr) {
        return;
    }
    tuple.operation = TupleOperationCode(operation);
    const char* left = element.Attribute("left");
    const char* right = element.Attribute("right");
    // Both operands are needed; with only one present, neither is stored.
    if (left != nullptr && right != nullptr) {
        tuple.left = left;
        tuple.right = right;
    }
}

int ParseTranslator(const tinyxml2::XMLElement& element, TranslatorConfig& config,
                    const ServerOptionsReaders& readers) {
    // A missing name fails before config is touched.
    const char* name = element.Attribute("name");
    if (name == nullptr) {
        return -1;
    }
    // Overwritten even when absent, with -1 meaning unset.
    config.moveTolerance = ReadRealAttribute(element, "move_tolerance").value_or(-1.0);
    // Engine names are lowercased before the engines reader maps them; a null reader leaves both
    // engine fields as constructed.
    if (readers.engines != nullptr) {
        if (const char* engine = element.Attribute("mouse_pos_engine")) {
            config.mousePosEngine = readers.engines->ParseMousePosEngineName(ToLowerString(engine));
        }
        if (const char* engine = element.Attribute("input_engine")) {
            config.inputEngine = readers.engines->ParseInputEngineName(ToLowerString(engine));
        }
    }
    config.name = ToLowerString(name);
    // Without a groups reader the translator gets no gesture entries.
    if (readers.groups == nullptr) {
        return 0;
    }
    for (const tinyxml2::XMLElement* gesture = element.FirstChildElement("gesture"); gesture != nullptr;
         gesture = gesture->NextSiblingElement("gesture")) {
        GestureActionList group;
        // A failing group stops with -1, keeping the entries appended from earlier groups.
        if (readers.groups->ParseGestureGroup(*gesture, group) != 0) {
            return -1;
        }
        config.entries.insert(config.entries.end(), group.begin(), group.end());
    }
    return 0;
}

void ParseTranslators(const tinyxml2::XMLElement& element, TranslatorTable& table,
                      const ServerOptionsReaders& readers) {
    for (const tinyxml2::XMLElement* child = element.FirstChildElement("translator"); child != nullptr;
         child = child->NextSiblingElement("translator")) {
        TranslatorConfig config;
        ParseTranslator(*child, config, readers);
        // A later element of the same name replaces the earlier one.
        table.translators.insert_or_assign(config.name, std::move(config));
    }
}

void ParseTranslatorManager(TranslatorTable& table, const tinyxml2::XMLElement& manager,
                            const ServerOptionsReaders& readers) {
    // Translators under translator_manager go into the same table after the server's own, so one
    // with an existing name replaces it.
    ParseTranslators(manager, table, readers);
    for (const tinyxml2::XMLElement* child = manager.FirstChildElement("tuple"); child != nullptr;
         child = child->NextSiblingElement("tuple")) {
        TranslatorTuple tuple;
        // Tuples keep document order and are appended even when ParseTuple stored nothing.
        ParseTuple(*child, tuple);
        table.tuples.push_back(std::move(tuple));
    }
}

int ParseAppTranslators(const tinyxml2::XMLElement* server, ServerOptions& options) {
    // A source without a server element has no application mappings and succeeds.
    if (server == nullptr) {
        return 0;
    }
    for (const tinyxml2::XMLElement* child = server->FirstChildElement("apptrans"); child != nullptr;
         child = child->NextSiblingElement("apptrans")) {
        const char* appname = child->Attribute("appname");
        const char* transname = child->Attribute("transname");
        // An entry lacking either name fails the whole parse, leaving earlier entries in options.
        if (appname == nullptr || transname == nullptr) {
            return -1;
        }
        AppTranslatorEntry entry;
        // Both names are lowercased; description and version default to empty strings.
        entry.appname = ToLowerString(appname);
        entry.transname = ToLowerString(transname);
        entry.appdescription = ReadTextAttribute(*child, "appdescription").value_or("");
        entry.appversion = ReadTextAttribute(*child, "appversion").value_or("");
        options.applications.push_back(std::move(entry));
    }
    return 0;
}

int ParseServerOptions(ServerOptions& options, const std::string& source, const ServerOptionsReaders& readers) {
    tinyxml2::XMLDocument document;
    // A source that does not load is reported by its file name through the optional callback.
    if (!LoadConfigSource(source, document)) {
        if (readers.onSourceFailure) {
            readers.onSourceFailure(SourceName(source));
        }
        return -1;
    }
    // Only the server element under the document's root element is read; without one, options keep
    // their incoming values.
    const tinyxml2::XMLElement* server = document.FirstChildElement()->FirstChildElement("server");
    if (server != nullptr) {
        ReadServerAttributes(*server, options);
        ParseTranslators(*server, options.translators, readers);
        if (const tinyxml2::XMLElement* manager = server->FirstChildElement("translator_manager")) {
            ParseTranslatorManager(options.translators, *manager, readers);
        }
    }
    // The apptrans result is the overall result, since the earlier steps here have no failure
    // path.
    return ParseAppTranslators(server, options);
}

}  // namespace KX_MT_Service
