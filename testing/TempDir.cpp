#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_support {
namespace {

// Whether users other than the owners may pass through every folder of `folder`'s way.
bool OthersMayPass(const std::filesystem::path& folder) {
    for (std::filesystem::path way = folder;; way = way.parent_path()) {
        struct stat info {};
        if (::stat(way.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (way == way.parent_path()) return true;
    }
}

std::filesystem::path ParentFolder(TempDir::Place place) {
    // A death test's child in the "threadsafe" style runs its test again from the start and ends with
    // _exit, so what it makes would outlive it: it goes into its parent program's folder for children,
    // which others may pass, and is removed with it.
    const char* children = std::getenv(kChildrenFolderVariable);
    if (children != nullptr && !GTEST_FLAG_GET(internal_run_death_test).empty()) return children;
    const std::filesystem::path system = std::filesystem::temp_directory_path();
    return place == TempDir::Place::Private || OthersMayPass(system) ? system : std::filesystem::path("/tmp");
}

}  // namespace

TempDir::TempDir(Place place) {
    std::string pattern = (ParentFolder(place) / "korvex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

void TempDir::HoldChildrenFolders() {
    ::chmod(path_.c_str(), 0711);
    ::setenv(kChildrenFolderVariable, path_.c_str(), 1);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDir::ReadFile(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testing_support
