/*
 * Each reader tests the variant for one kind and copies the value out only when it matches; a
 * double is the one kind converted rather than copied.
 */
#include "service/core/UiArguments.h"

#include <cmath>
#include <limits>

namespace KX_MT_Service {

bool ArgumentToInt(const UiArgument& argument, std::int32_t& value) {
    if (const auto* integer = std::get_if<std::int32_t>(&argument.value)) {
        value = *integer;
        return true;
    }
    if (const auto* real = std::get_if<double>(&argument.value)) {
        // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and infinities stay
        // non-finite and are refused, as is 2147483648.0.
        const double truncated = std::trunc(*real);
        if (!std::isfinite(truncated) || truncated < std::numeric_limits<std::int32_t>::min() ||
            truncated > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        // The cast is reached only in range, where converting a double to int32 is defined.
        value = static_cast<std::int32_t>(truncated);
        return true;
    }
    return false;
}

bool ArgumentToString(const UiArgument& argument, std::string& text) {
    if (const auto* string = std::get_if<std::string>(&argument.value)) {
        text = *string;
        return true;
    }
    return false;
}

bool ArgumentToArray(const UiArgument& argument, UiArguments& list) {
    if (const auto* array = std::get_if<UiArguments>(&argument.value)) {
        list = *array;
        return true;
    }
    return false;
}

}  // namespace KX_MT_Service
