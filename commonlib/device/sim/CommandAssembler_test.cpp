/*
 * Feeds one assembler six commands that cover each length rule, byte by byte, and checks that only
 * each command's last byte completes it and that the output equals the input, so no byte of one
 * command leaks into the next.
 */
#include "commonlib/device/sim/CommandAssembler.h"

#include <gtest/gtest.h>

#include "commonlib/device/sim/SimTestSupport.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

using sim_testing::Command;

TEST(CommandAssemblerTest, ByteReportsBecomeWholeCommands) {
    const Bytes commands[] = {
        Command({0x11, 0xBC, 0x01}, 9),  Command({0x11, 0xBC}, 16),
        Command({0x11, 0xD3, 0x0B}, 16), Command({0x11, 0xED, 5, 5, 5, 5, 5, 5, 5}, 9),
        Command({0x10, 0x01, 0x01}, 16), Command({0x11, 0xF7, 0x01}, 64),
    };
    CommandAssembler assembler;
    for (const Bytes& command : commands) {
        Bytes out;
        for (std::size_t i = 0; i < command.size(); ++i) {
            EXPECT_EQ(assembler.Add(command[i], out), i + 1 == command.size()) << i;
        }
        EXPECT_EQ(out, command);
    }
}

}  // namespace
}  // namespace KX_MT_Service
