/*
 * Runs AnswerHelpOrVersion over a table of command lines and expects an answer only for a lone
 * --help, -h or --version. It also checks that an output that fails makes the call return 1 with a
 * write error line.
 */
#include "commonlib/help/ProgramHelp.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

// Three usage forms, so the expected usage has one "usage: " line and two lines indented to match
// it.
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
        std::ostringstream errors;
        EXPECT_EQ(AnswerHelpOrVersion(c.args, kHelp, out, errors),
                  c.answer == Answer::None ? std::nullopt : std::optional<int>(0));
        EXPECT_EQ(errors.str(), "");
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
                // Only the shape of the version line is checked: the name, then three
                // dot-separated numbers.
                EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(korvex-sample \(Korvex Touch\) \d+\.\d+\.\d+\n)")))
                    << out.str();
                break;
        }
    }
}

// An output that takes `room` bytes and refuses the rest, as a full device
// does once its buffer is written out.
class FullBuffer : public std::streambuf {
public:
    explicit FullBuffer(std::size_t room) : room_(room) {}

protected:
    // With no put area set, the stream calls this for every byte. An eof argument writes nothing
    // and reports success, and returning eof once room runs out makes the ostream fail.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (room_ == 0) return traits_type::eof();
        --room_;
        return c;
    }

private:
    std::size_t room_;
};

// An answer that cannot be written whole fails the program and says so, at
// the first byte or in the middle.
TEST(ProgramHelpTest, AnAnswerThatCannotBeWrittenFails) {
    for (const char* word : {"--help", "-h", "--version"}) {
        // Room 0 fails at the first byte, and room 20 fails partway, since every answer is longer
        // than 20 bytes.
        for (const std::size_t room : {std::size_t{0}, std::size_t{20}}) {
            SCOPED_TRACE(std::string(word) + ", room for " + std::to_string(room) + " bytes");
            FullBuffer full(room);
            std::ostream out(&full);
            std::ostringstream errors;
            EXPECT_EQ(AnswerHelpOrVersion({word}, kHelp, out, errors), 1);
            // rfind at position 0 only tests that errors begins with the name and "write error";
            // any reason after it is not checked.
            EXPECT_EQ(errors.str().rfind("korvex-sample: write error", 0), 0u) << errors.str();
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
