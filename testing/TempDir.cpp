#include "testing/TempDir.h"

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
