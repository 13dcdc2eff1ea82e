#pragma once

#include <tinyxml2.h>

#include "service/config/ServerOptions.h"
#include "service/input/actions/InputAction.h"

namespace KX_MT_Service {

// Fills a zero-filled action from an `input` element; 0 on success, -1 when the
// element is refused.
int ParseInputAction(const tinyxml2::XMLElement& element, InputAction& action);

// The engine names for the translator reader of the configuration.
class ActionEngineNames final : public EngineNameParser {
public:
    std::int32_t ParseMousePosEngineName(const std::string& lowerName) const override;
    std::int32_t ParseInputEngineName(const std::string& lowerName) const override;
};

}  // namespace KX_MT_Service
