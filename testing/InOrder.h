/*
 * Gives a gtest assertion that searches for each part forward from where the previous part was
 * found, and reports the first missing part along with the text.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// Whether `parts` appear in `text` in this order.
inline ::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        const std::size_t found = text.find(part, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "no \"" << part << "\" in\n" << text;
        // at stays at the start of the match, so {"ab","ab"} passes for the text "ab".
        at = found;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
