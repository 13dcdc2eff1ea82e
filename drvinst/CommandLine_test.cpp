/*
 * Checks CommandLine::Parse against a table of argument lists, each with the flags, INF names,
 * sections and missing section it should yield. Every case is traced with its arguments joined by
 * blanks, so a failure names its input.
 */
#include "drvinst/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace drvinst {
namespace {

using Words = std::vector<std::string>;

// Fields follow CommandLine: install, remove and verbose, then the lists and the missing section.
struct Case {
    Words args;
    bool install, remove, verbose;
    Words infs;
    Words sections;
    std::optional<std::string> missingSection;
};

TEST(CommandLine, ReadsOptionGroupsInfNamesAndSections) {
    // Tracing {"-i", "a.inf", "b.inf", "c.inf"}: install is set, a.inf takes b.inf as its section,
    // and c.inf is last, so it becomes missingSection with no place in infs.
    const std::vector<Case> cases = {
        {{"-is", "a.inf", "Install"}, true, false, true, {"a.inf"}, {"Install"}, std::nullopt},
        {{"-i", "a.inf", "Install"}, true, false, false, {"a.inf"}, {"Install"}, std::nullopt},
        // Read before the install option: no section, so the lists differ.
        {{"a.inf", "-i"}, true, false, false, {"a.inf"}, {}, std::nullopt},
        {{"-s", "-i", "a.inf"}, true, false, true, {}, {}, "a.inf"},
        {{"-r", "-i", "a.inf", "Install"}, true, true, false, {"a.inf"}, {"Install"}, std::nullopt},
        {{"A.INF"}, false, false, false, {}, {}, std::nullopt},
        {{"-IRS"}, true, true, true, {}, {}, std::nullopt},
        {{"-xyz", "-", "x", "inf"}, false, false, false, {}, {}, std::nullopt},
        // An option group is any argument of two or more characters beginning with "-".
        {{"-x.inf"}, true, false, false, {}, {}, std::nullopt},
        // Whatever follows an INF name is its section once install was read.
        {{"-i", "a.inf", "-s"}, true, false, false, {"a.inf"}, {"-s"}, std::nullopt},
        {{"-i", "a.inf", "b.inf", "c.inf", "d.inf", "S"}, true, false, false, {"a.inf", "c.inf"}, {"b.inf", "d.inf"},
         std::nullopt},
        {{"-i", "a.inf", "b.inf", "c.inf"}, true, false, false, {"a.inf"}, {"b.inf"}, "c.inf"},
        {{"a.inf", "-i", "b.inf", "S1", "-r", "c.inf", "S2"}, true, true, false, {"a.inf", "b.inf", "c.inf"},
         {"S1", "S2"}, std::nullopt},
        {{"-i", "a.inf", "One", "stray", "x.inf.bak", "Two"}, true, false, false, {"a.inf", "x.inf.bak"},
         {"One", "Two"}, std::nullopt},
        {{}, false, false, false, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string line;
        // Each argument is followed by a blank, including the last.
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        // Every field is compared, so a case fails on any difference, not only on the lists.
        const CommandLine parsed = CommandLine::Parse(c.args);
        EXPECT_EQ(parsed.install, c.install);
        EXPECT_EQ(parsed.remove, c.remove);
        EXPECT_EQ(parsed.verbose, c.verbose);
        EXPECT_EQ(parsed.infs, c.infs);
        EXPECT_EQ(parsed.sections, c.sections);
        EXPECT_EQ(parsed.missingSection, c.missingSection);
    }
}

}  // namespace
}  // namespace drvinst
