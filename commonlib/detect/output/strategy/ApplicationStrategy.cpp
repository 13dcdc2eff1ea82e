#include "commonlib/detect/output/strategy/ApplicationStrategy.h"

#include <cmath>
#include <limits>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

namespace {

std::int32_t TruncateToInt(float v) {
    if (!std::isfinite(v)) {
        return 0;
    }
    if (v >= 2147483647.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

void ApplicationStrategy::Configure(bool on, ApplicationNameCallback nameCallback,
                                    std::map<std::string, std::int32_t> table, std::int32_t defaultAlgorithm) {
    on_ = on;
    nameCallback_ = std::move(nameCallback);
    table_ = std::move(table);
    default_ = defaultAlgorithm;
    // The smoother is told too, so that it and this record agree on what runs.
    Choose(defaultAlgorithm);
}

void ApplicationStrategy::Choose(std::int32_t algorithm) {
    if (algorithm != current_) {
        if (change_) {
            change_(algorithm);
        }
        current_ = algorithm;
    }
}

void ApplicationStrategy::OnPoint(std::int32_t id, std::int32_t kind, float x, float y) {
    if (!on_) {
        return;
    }
    if (kind == 2) {
        active_.erase(id);
        return;
    }
    if (kind != 0) {
        return;
    }
    // A down of an id still listed means its up was lost; without this the
    // application would never be asked again.
    active_.erase(id);
    if (active_.empty() && nameCallback_) {
        const std::string name = ToLowerString(nameCallback_(TruncateToInt(x), TruncateToInt(y)));
        if (name != lastApplication_) {
            auto found = table_.find(name);
            Choose(found != table_.end() ? found->second : default_);
            lastApplication_ = name;
        }
    }
    active_.insert(id);
}

}  // namespace KX_MT_Service
