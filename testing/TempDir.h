#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Names the folder where a test program's death-test children make their folders.
inline constexpr const char* kChildrenFolderVariable = "KORVEX_TEST_CHILDREN_FOLDER";

// A fresh folder under the system temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    // Where the folder goes: under the system temporary folder, or, for a test
    // that opens it to another user, where every user may pass: the system
    // temporary folder when others may pass all the way to it, else /tmp (a
    // private TMPDIR, as pam_tmpdir makes, is closed to them).
    enum class Place { Private, OthersMayPass };

    explicit TempDir(Place place = Place::Private);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as a narrow string ending with a '/'.
    std::string str() const { return path_.string() + "/"; }

    // Makes this the folder of the death tests' children of this program (see TempDir.cpp).
    void HoldChildrenFolders();

    void WriteFile(const std::string& name, const std::string& content) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
