#pragma once

#include <tinyxml2.h>

#include "service/config/ServerOptions.h"
#include "service/input/actions/InputAction.h"

namespace KX_MT_Service {

// Reads one `operation` element: its gesture code by name (-1 for a name
// outside the vocabulary), max_continuous_count and its `input` actions.
// 0, or -1 without `name`, or the error of the first `input` that is refused.
int ParseGestureOperation(const tinyxml2::XMLElement& element, GestureActionEntry& entry);

// The configuration reader's view of a translator's `gesture` groups. The group
// name is required but decides nothing: every operation lands in one table.
class TranslatorGroupReader final : public GestureGroupReader {
public:
    int ParseGestureGroup(const tinyxml2::XMLElement& gesture, GestureActionList& entries) const override;
};

}  // namespace KX_MT_Service
