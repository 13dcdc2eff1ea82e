/*
 * Test helper that checks all 16 elements of a Matrix4 against the identity within 1e-9.
 */
#pragma once

#include <gtest/gtest.h>

#include "commonlib/calibration/QuadMapping.h"

namespace KX_MT_Service::calibration_testing {

inline void ExpectIdentity(const Matrix4& m) {
    // The diagonal elements 0, 5, 10 and 15 are the indices where i % 5 == 0.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], (i % 5 == 0) ? 1.0 : 0.0, 1e-9) << "element " << i;
}

}  // namespace KX_MT_Service::calibration_testing
