/*
 * Checks that ReadRegularFile accepts a file of exactly the bound, and refuses a bound one byte
 * less, a missing path and a folder. Also checks that a FIFO or a character device fails at once.
 */
#include "platform/files/RegularFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "testing/TempDir.h"

namespace platform {
namespace {

TEST(RegularFileTest, ReadsRegularFilesWithinTheBound) {
    testing_support::TempDir dir;
    dir.WriteFile("a.xml", "<multitouch/>");
    std::string content;
    ASSERT_TRUE(ReadRegularFile(dir.str() + "a.xml", 13, content));
    EXPECT_EQ(content, "<multitouch/>");
    std::string error;
    EXPECT_FALSE(ReadRegularFile(dir.str() + "a.xml", 12, content, &error));
    EXPECT_NE(error.find("larger than 12 bytes"), std::string::npos) << error;
    EXPECT_FALSE(ReadRegularFile(dir.str() + "missing.xml", 100, content, &error));
    // The folder itself opens, so the refusal comes from the type check.
    EXPECT_FALSE(ReadRegularFile(dir.str(), 100, content, &error));
    EXPECT_EQ(error, "not a regular file");
}

TEST(RegularFileTest, AFifoFailsAtOnceInsteadOfWaitingForAWriter) {
    testing_support::TempDir dir;
    const std::string fifo = dir.str() + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on its own thread, so a blocking open would show as a timeout instead of
    // hanging the test.
    auto read = std::async(std::launch::async, [&] {
        std::string content, error;
        const bool ok = ReadRegularFile(fifo, 100, content, &error);
        return std::make_pair(ok, error);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked open so the test can end.
        std::ofstream writer(fifo);
        FAIL() << "the open waits for a writer";
    }
    const auto [ok, error] = read.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "not a regular file");
    std::string content;
    // /dev/zero is a character device, refused by its type before it could be read without end.
    EXPECT_FALSE(ReadRegularFile("/dev/zero", 100, content));
}

}  // namespace
}  // namespace platform
