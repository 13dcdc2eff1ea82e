/*
 * Turns a translator's `gesture` XML element into gesture action entries. Each `operation` child
 * becomes one shared GestureActionEntry, filled by ParseGestureOperation. That function maps the
 * operation's name to a code, reads the optional continuous count and hands each `input` child to
 * ParseInputAction. Parsing stops at the first refusal, and entries already appended stay in the
 * list.
 */
#include "service/gesture/translator/TranslatorGroupReader.h"

#include <memory>

#include "service/gesture/vocabulary/GestureVocabulary.h"
#include "service/input/actions/InputActionParser.h"

namespace KX_MT_Service {

int ParseGestureOperation(const tinyxml2::XMLElement& element, GestureActionEntry& entry) {
    const char* name = element.Attribute("name");
    if (name == nullptr) return -1;
    entry.code = GestureCodeFromName(name);
    // The count is set only when the attribute exists; otherwise the entry keeps its own default,
    // which the tests show as 0. A value that is present but not numeric reads as 0.
    if (element.Attribute("max_continuous_count") != nullptr) {
        entry.max_continuous_count = element.IntAttribute("max_continuous_count", 0);
    }
    for (const tinyxml2::XMLElement* input = element.FirstChildElement("input"); input != nullptr;
         input = input->NextSiblingElement("input")) {
        InputAction action;
        const int result = ParseInputAction(*input, action);
        // The first refused input ends the operation with that input's own error code. Actions
        // parsed before it remain in `entry`.
        if (result != 0) return result;
        entry.actions.push_back(action);
    }
    return 0;
}

int TranslatorGroupReader::ParseGestureGroup(const tinyxml2::XMLElement& gesture, GestureActionList& entries) const {
    if (gesture.Attribute("name") == nullptr) return -1;
    for (const tinyxml2::XMLElement* operation = gesture.FirstChildElement("operation"); operation != nullptr;
         operation = operation->NextSiblingElement("operation")) {
        auto entry = std::make_shared<GestureActionEntry>();
        // Any nonzero result from an operation becomes -1 here. The half-filled entry is never
        // appended, but entries from earlier operations stay in `entries`.
        if (ParseGestureOperation(*operation, *entry) != 0) return -1;
        entries.push_back(std::move(entry));
    }
    return 0;
}

}  // namespace KX_MT_Service
