#include "platform/digitizer/DigitizerMatrices.h"

#include <cmath>

namespace platform {
namespace {

constexpr float kTolerance = 1e-6F;

}  // namespace

bool IsIdentity(const std::array<float, 9>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value that is not a number is no identity either.
        if (!(std::fabs(values[i] - kIdentityMatrix[i]) <= kTolerance)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
