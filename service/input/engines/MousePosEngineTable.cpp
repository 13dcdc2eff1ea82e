/*
 * Owns the process-wide mouse engines in one function-local static, built on first use, and hands
 * out the table of pointers into it and the engine a translator without a named one gets.
 */
#include "service/input/engines/MousePosEngineTable.h"

namespace KX_MT_Service {
namespace {

struct EngineSet {
    AbsoluteMousePosEngine absolute{SystemMouseEngineEnvironment()};
    RelativeMousePosEngine relative{SystemMouseEngineEnvironment()};
    ABS_RelativeMousePosEngine absRelative{SystemMouseEngineEnvironment()};
    // The table points at members of this struct, which are built in declaration order before it;
    // indexes 0 and 1 share the one absolute engine.
    MousePosEngineTable table{&absolute, &absolute, &relative, &absRelative};
};

EngineSet& Engines() {
    static EngineSet engines;
    return engines;
}

}  // namespace

const MousePosEngineTable& GetMousePosEngineTable() {
    return Engines().table;
}

MousePosEngine* GetMousePosEngine(const MousePosEngineTable& table, std::size_t index) {
    // at() throws std::out_of_range past the fourth entry.
    return table.at(index);
}

AbsoluteMousePosEngine& GetTableAbsoluteEngine() {
    return Engines().absolute;
}

MousePosEngine& GetDefaultMousePosEngine() {
    // A separate instance from the table's, so SetExtraFlag on the table engine never reaches it.
    static AbsoluteMousePosEngine engine{SystemMouseEngineEnvironment()};
    return engine;
}

}  // namespace KX_MT_Service
