/*
 * Holds the fixed gesture vocabulary and answers lookups against it. One table, indexed by gesture
 * code, gives each code its configuration name, the opposite the emitter pairs it with, and the
 * number a client receives. A second table adds alternate spellings. A name-to-code map is built
 * from both on first use and is only read afterward. The code-to-value functions index the table
 * only after IsNamedGestureCode accepts the code; otherwise they return an empty name,
 * kGestureNone or -1.
 */
#include "service/gesture/vocabulary/GestureVocabulary.h"

#include <array>
#include <map>

namespace KX_MT_Service {

namespace {

// One row of kVocabulary; the row's position in the array is the gesture code it describes, and
// clientCode -1 means clients never receive that gesture.
struct VocabularyEntry {
    const char* name;
    GestureCode opposite;
    int clientCode;
};

// Short name for the no-opposite marker, so the opposite column of the table stays readable.
constexpr GestureCode N = kGestureNone;

// Indexed by code.
constexpr std::array<VocabularyEntry, kGestureCodeCount> kVocabulary{{
    {"touchstart", N, 0},
    {"down", 7, 1},
    {"downatlefttop", 7, -1},
    {"downatrighttop", 7, -1},
    {"downatleftbottom", 7, -1},
    {"downatrightbottom", 7, -1},
    {"move", N, 6},
    {"up", 1, 7},
    {"click", 85, 8},
    {"dbclick", N, 9},
    {"bigdown", 12, 10},
    {"bigmove", N, 11},
    {"bigup", 10, 12},
    {"longtimedown", 14, -1},
    {"longtimeup", 13, -1},
    {"longtimebackcenter", N, -1},
    {"longtimemove", N, -1},
    {"moveright", 19, 17},
    {"moveup", 20, 18},
    {"moveleft", 17, 19},
    {"movedown", 18, 20},
    {"longtimemoveright", 23, -1},
    {"longtimemoveup", 24, -1},
    {"longtimemoveleft", 21, -1},
    {"longtimemovedown", 22, -1},
    {"seconddown", 26, 25},
    {"secondup", 25, 26},
    {"secondclick", 85, 27},
    {"seconddbclick", N, 28},
    {"secondsinglestart", 31, -1},
    {"secondsinglemove", N, -1},
    {"secondsingleend", 29, -1},
    {"splitstart", 35, 32},
    {"splitapart", 34, 33},
    {"splitclose", 33, 34},
    {"splitend", 32, 35},
    {"rotatestart", 39, 36},
    {"rotateanticlockwise", 38, 37},
    {"rotateclockwise", 37, 38},
    {"rotateend", 36, 39},
    {"nearparalleldown", 46, 40},
    {"nearparalleldownatlefttop", 46, -1},
    {"nearparalleldownatrighttop", 46, -1},
    {"nearparalleldownatleftbottom", 46, -1},
    {"nearparalleldownatrightbottom", 46, -1},
    {"nearparallelmove", N, 45},
    {"nearparallelup", 40, 46},
    {"nearparallelclick", 85, 47},
    {"nearparalleldbclick", N, 48},
    {"nearparallelmoveright", 51, 49},
    {"nearparallelmoveup", 52, 50},
    {"nearparallelmoveleft", 49, 51},
    {"nearparallelmovedown", 50, 52},
    {"nearslopedown", 54, -1},
    {"nearslopeup", 53, -1},
    {"nsddown", 57, -1},
    {"nsdmove", N, -1},
    {"nsdup", 55, -1},
    {"nsdclick", 85, -1},
    {"nsddbclick", N, -1},
    {"nsdmoveright", 62, -1},
    {"nsdmoveup", 63, -1},
    {"nsdmoveleft", 60, -1},
    {"nsdmovedown", 61, -1},
    {"twopointsend", N, -1},
    {"multidown", 71, 53},
    {"multidownatlefttop", 71, -1},
    {"multidownatrighttop", 71, -1},
    {"multidownatleftbottom", 71, -1},
    {"multidownatrightbottom", 71, -1},
    {"multimove", N, 58},
    {"multiup", 65, 59},
    {"multiclick", 85, -1},
    {"multiclickatlefttop", N, -1},
    {"multiclickatrighttop", N, -1},
    {"multiclickatleftbottom", N, -1},
    {"multiclickatrightbottom", N, -1},
    {"multidbclick", N, -1},
    {"multimoveright", 80, 60},
    {"multimoveup", 81, 61},
    {"multimoveleft", 78, 62},
    {"multimovedown", 79, 63},
    {"multipinch", 84, -1},
    {"multiarearestore", N, -1},
    {"multiareaextend", 82, -1},
    {"clickterminate", N, -1},
    {"primarydown", 89, -1},
    {"primarymove", N, -1},
    {"primarychanged", N, -1},
    {"primaryup", 86, -1},
    {"touchend", N, 128},
}};

// An extra spelling for a code the table already names; a code may have both its table name and an
// alias, as 82 does.
struct Alias {
    const char* name;
    int code;
};

// Spellings that configuration files carry besides the names.
constexpr std::array<Alias, 16> kAliases{{
    {"rotateanticlock", 37},
    {"rotateclock", 38},
    {"nearparreldown", 40},
    {"nearparreldownatlefttop", 41},
    {"nearparreldownatrighttop", 42},
    {"nearparreldownatleftbottom", 43},
    {"nearparreldownatrightbottom", 44},
    {"nearparrelmove", 45},
    {"nearparrelup", 46},
    {"nearparrelclick", 47},
    {"nearparreldbclick", 48},
    {"nearparrelmoveright", 49},
    {"nearparrelmoveup", 50},
    {"nearparrelmoveleft", 51},
    {"nearparrelmovedown", 52},
    {"multiareashrink", 82},
}};

// Built once, on the first call, as a function-local static. Table names go in before aliases, and
// std::map::emplace never overwrites, so the first entry for a repeated spelling is the one kept.
// Keys compare exactly, so "Down" finds nothing.
const std::map<std::string, int>& NameMap() {
    static const std::map<std::string, int> map = [] {
        std::map<std::string, int> names;
        for (int code = 0; code < kGestureCodeCount; ++code) {
            names.emplace(kVocabulary[code].name, code);
        }
        for (const Alias& alias : kAliases) {
            names.emplace(alias.name, alias.code);
        }
        return names;
    }();
    return map;
}

}  // namespace

// Unknown text and the empty string both give -1; "nearparrelmove" resolves through the aliases to
// 45.
int GestureCodeFromName(const std::string& name) {
    const auto& names = NameMap();
    const auto found = names.find(name);
    return found == names.end() ? -1 : found->second;
}

// Only table names come back, never an alias: code 82 gives "multipinch", not "multiareashrink".
std::string GestureCodeName(int code) {
    return IsNamedGestureCode(code) ? kVocabulary[code].name : std::string();
}

// Pairs need not be symmetric: the corner downs 2 to 5 all give 7, whose own opposite is 1, and
// click 8 gives 85, which has no opposite.
GestureCode OppositeGestureCode(int code) {
    return IsNamedGestureCode(code) ? kVocabulary[code].opposite : kGestureNone;
}

// Client numbers form their own range: multidown 65 reaches a client as 53, and touchend 90 as
// 128.
int ClientGestureCode(int code) {
    return IsNamedGestureCode(code) ? kVocabulary[code].clientCode : -1;
}

// Point types 0, 1 and 2 pass through unchanged; negative values and values above 2 give -1.
int ClientTouchKind(int kind) {
    return (kind >= 0 && kind <= 2) ? kind : -1;
}

}  // namespace KX_MT_Service
