/*
 * Checks InfName::Parse against names it must keep exactly as given and names it must refuse.
 */
#include "drvinst/InfName.h"

#include <gtest/gtest.h>

#include <string>

namespace drvinst {
namespace {

TEST(InfName, TakesOnlyPlainFileNames) {
    // Accepted: a leading dot, spaces and brackets, ".." inside a name, and non-ASCII bytes.
    for (const std::string name : {"a.inf", "A.INF.inf", ".inf", "kx touch (x64).inf", "a..inf", "\xC3\xA9.inf"}) {
        SCOPED_TRACE(name);
        const auto parsed = InfName::Parse(name);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->str(), name);
    }
    // Refused: empty and dot names, separators, wildcards, and control bytes anywhere, including a
    // trailing tab.
    for (const std::string name : {"", ".", "..", "../a.inf", "sub/a.inf", "/a.inf", "a\\b.inf", "*.inf", "a?.inf",
                                   "a\x01.inf", "a\n.inf", "a\x7F.inf", "a.inf\t"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(InfName::Parse(name));
    }
}

}  // namespace
}  // namespace drvinst
