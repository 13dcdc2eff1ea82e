#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

namespace KX_MT_Service {

// Defined by the gesture layer; the translator reader only collects entries.
struct GestureActionEntry;
using GestureActionList = std::vector<std::shared_ptr<const GestureActionEntry>>;

// The gesture layer's reader of one `gesture` group of a translator: fills
// `entries` (empty on entry) and returns 0, or -1 on error.
class GestureGroupReader {
public:
    virtual ~GestureGroupReader() = default;
    virtual int ParseGestureGroup(const tinyxml2::XMLElement& gesture, GestureActionList& entries) const = 0;
};

// The gesture layer's names of mouse position engines and input engines.
class EngineNameParser {
public:
    virtual ~EngineNameParser() = default;
    virtual std::int32_t ParseMousePosEngineName(const std::string& lowerName) const = 0;
    virtual std::int32_t ParseInputEngineName(const std::string& lowerName) const = 0;
};

struct TranslatorConfig {
    std::string name;
    double moveTolerance = -1.0;
    std::int32_t mousePosEngine = 0;
    std::int32_t inputEngine = 0;
    GestureActionList entries;
};

struct TranslatorTuple {
    std::int32_t operation = 0;
    std::string left;
    std::string right;
    bool operator==(const TranslatorTuple&) const = default;
};

struct TranslatorTable {
    std::map<std::string, TranslatorConfig> translators;
    std::vector<TranslatorTuple> tuples;
};

struct AppTranslatorEntry {
    std::string appname;
    std::string appdescription;
    std::string appversion;
    std::string transname;
    bool operator==(const AppTranslatorEntry&) const = default;
};

// Priority classes of `process_priority`.
inline constexpr std::int32_t kPriorityIdle = 0x40;
inline constexpr std::int32_t kPriorityNormal = 0x20;
inline constexpr std::int32_t kPriorityHigh = 0x80;
inline constexpr std::int32_t kPriorityRealtime = 0x100;

struct ServerOptions {
    std::int32_t inputInterval = 1;
    std::int32_t keySendInterval = 0;
    std::int32_t socketPort = 0;
    std::int32_t processPriority = 0;
    std::int32_t enableMouseKeySimulation = -1;
    std::int32_t enableGlobalGesture = -1;
    double rawdataMoveTolerance = -1.0;
    std::vector<AppTranslatorEntry> applications;
    TranslatorTable translators;
};

// What the reader needs of the gesture layer, and where it reports a source that
// cannot be read (a path's file name, or the text after its last backslash).
// Without a group reader the `gesture` groups are not read; without an engine
// parser the engine indices stay 0.
struct ServerOptionsReaders {
    const GestureGroupReader* groups = nullptr;
    const EngineNameParser* engines = nullptr;
    std::function<void(const std::string& sourceName)> onSourceFailure;
};

// Mouse position the gesture layer's actions take by default: top 1, first 2,
// center 3, last 4.
extern std::atomic<std::int32_t> defaultMousePosition;
void SetDefaultMousePosition(const std::string& text);

// Reads the `server` section of a source (a path or XML text); 0, or -1 when the
// source cannot be read or an `apptrans` entry is incomplete.
int ParseServerOptions(ServerOptions& options, const std::string& source, const ServerOptionsReaders& readers);
void ParseTranslators(const tinyxml2::XMLElement& element, TranslatorTable& table,
                      const ServerOptionsReaders& readers);
int ParseTranslator(const tinyxml2::XMLElement& element, TranslatorConfig& config,
                    const ServerOptionsReaders& readers);
void ParseTranslatorManager(TranslatorTable& table, const tinyxml2::XMLElement& manager,
                            const ServerOptionsReaders& readers);
void ParseTuple(const tinyxml2::XMLElement& element, TranslatorTuple& tuple);
int ParseAppTranslators(const tinyxml2::XMLElement* server, ServerOptions& options);
std::int32_t TupleOperationCode(const std::string& name);

}  // namespace KX_MT_Service
