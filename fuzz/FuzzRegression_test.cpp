// Runs every kept input of one fuzz target (its seed corpus and the inputs that
// once crashed it) through the target's entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Supplied by the fuzz target linked into this test; every check expects it to return 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern const char kFuzzTargetName[];

namespace {

// Regular files directly inside the KORVEX_FUZZ_INPUTS folder, under the kind and then the
// target's name, sorted so runs go in a fixed order; a missing folder yields an empty list.
std::vector<std::filesystem::path> KeptInputs(const char* kind) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(KORVEX_FUZZ_INPUTS) / kind / kFuzzTargetName;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void RunAll(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        // The file's path is attached to any failure below, so a failing input can be found.
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        // ASSERT returns from RunAll, so files after an unreadable one are not run.
        ASSERT_TRUE(in) << "cannot read";
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

TEST(FuzzRegression, SeedInputsRunThrough) {
    const auto files = KeptInputs("corpus");
    // An empty seed corpus fails rather than passing with nothing run.
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << kFuzzTargetName;
    RunAll(files);
}

TEST(FuzzRegression, EmptyInputRunsThrough) {
    // A null pointer with size 0, the smallest input a target must accept.
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

TEST(FuzzRegression, InputsThatOnceCrashedRunThrough) {
    const auto files = KeptInputs("crashes");
    // Having no crash inputs is the usual case, so the test is skipped instead of failed.
    if (files.empty()) GTEST_SKIP() << "no crash was found for " << kFuzzTargetName;
    RunAll(files);
}

}  // namespace
