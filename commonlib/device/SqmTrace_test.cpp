#include "commonlib/device/SqmTrace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

namespace fs = std::filesystem;

class SqmTraceTest : public ::testing::Test {
protected:
    SqmTraceTest() {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) saved_ = old;
        setenv("TMPDIR", temp.path().c_str(), 1);
        folder = temp.path() / "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}";
    }
    ~SqmTraceTest() override {
        if (saved_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_.c_str(), 1);
        }
    }
    std::string Read(const std::string& name) {
        std::ifstream in(folder / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing_support::TempDir temp;
    fs::path folder;

private:
    std::string saved_;
};

TEST_F(SqmTraceTest, AppendsInTheTraceFolderOnlyWhenItExists) {
    EXPECT_EQ(SqmTraceFolder(), temp.str() + "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/");
    WriteSqmTrace("common", "lost\n");
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    WriteSqmTrace("common", "one\n");
    WriteSqmTrace("common", "two\n");
    EXPECT_EQ(Read("common.sqm"), "one\ntwo\n");
    WriteSqmTrace("../AB/12 x", "odd\n");
    EXPECT_EQ(Read("___AB_12_x.sqm"), "odd\n");
}

TEST_F(SqmTraceTest, StartsOverPastTheSizeLimit) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    {
        std::ofstream out(folder / "SN1.sqm");
        out << std::string(12582911, 'x');
    }
    WriteSqmTrace("SN1", "a\n");
    EXPECT_EQ(fs::file_size(folder / "SN1.sqm"), 12582913u);
    WriteSqmTrace("SN1", "b\n");
    EXPECT_EQ(Read("SN1.sqm"), "b\n");
}

TEST_F(SqmTraceTest, RefusesLinksAndFoldersOthersMayWrite) {
    fs::create_directory(temp.path() / "elsewhere");
    fs::create_directory_symlink(temp.path() / "elsewhere", folder);
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere" / "common.sqm"));
    fs::remove(folder);

    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::create_symlink(temp.path() / "target", folder / "common.sqm");
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(temp.path() / "target"));
    fs::remove(folder / "common.sqm");

    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_write);
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(folder / "common.sqm"));
}

}  // namespace
}  // namespace KX_MT_Service
