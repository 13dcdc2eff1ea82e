#include "commonlib/help/ProgramHelp.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvex {
namespace {

constexpr ProgramHelp kHelp{"korvex-sample",
                            "korvex-sample [/s] [path]\nkorvex-sample /q\nkorvex-sample --help | --version"};

enum class Answer { None, Usage, Version };

struct LineCase {
    const char* name;
    std::vector<std::string> args;
    Answer answer;
};

TEST(ProgramHelpTest, OnlyHelpOrVersionAloneIsAnswered) {
    const LineCase cases[] = {
        {"--help", {"--help"}, Answer::Usage},
        {"-h", {"-h"}, Answer::Usage},
        {"--version", {"--version"}, Answer::Version},
        {"nothing", {}, Answer::None},
        {"--help with a switch", {"--help", "/s"}, Answer::None},
        {"a path before --help", {"/opt/console", "--help"}, Answer::None},
        {"--version with an INF name", {"--version", "a.inf"}, Answer::None},
        {"capitals", {"--HELP"}, Answer::None},
        {"one dash", {"-help"}, Answer::None},
        {"a longer word", {"--versions"}, Answer::None},
        {"a switch", {"/h"}, Answer::None},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        EXPECT_EQ(AnswerHelpOrVersion(c.args, kHelp, out), c.answer != Answer::None);
        switch (c.answer) {
            case Answer::None:
                EXPECT_EQ(out.str(), "");
                break;
            case Answer::Usage:
                EXPECT_EQ(out.str(),
                          "usage: korvex-sample [/s] [path]\n"
                          "       korvex-sample /q\n"
                          "       korvex-sample --help | --version\n"
                          "manual page: korvex-sample(1)\n");
                break;
            case Answer::Version:
                EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(korvex-sample \(Korvex Touch\) \d+\.\d+\.\d+\n)")))
                    << out.str();
                break;
        }
    }
}

}  // namespace
}  // namespace korvex
