/*
 * Drives FolderDriverStore only through its public calls, on a fresh temporary root with the
 * package sources kept in a second temporary folder, and then checks the files left on disk. The
 * fixture writes a package (a.inf plus the driver file it lists) into the program folder before
 * each test. Copy tests check numbering, matching by INF bytes, record text and refusals. Other
 * tests cover uninstall, section records, recycling and the root's rules. A refused call is
 * expected to leave the tree as it was, compared through FolderTree or fs::exists.
 */
#include "platform/driverstore/FolderDriverStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A package that opens: a known signature, one listed file (kxtouch.sys, which the fixture writes)
// and an Install section that section installs use.
const std::string kInf =
    "[Version]\nSignature=\"$Windows NT$\"\n[SourceDisksFiles]\nkxtouch.sys=1\n[Install]\nAddReg=Touch.Reg\n";
// CRC-32 of kInf.
const std::string kRepositoryFolder = "system/DriverStore/FileRepository/a.inf_29844888";

using testing_support::FolderTree;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

class FolderDriverStoreTest : public ::testing::Test {
protected:
    // Both files land in `program`, outside the root, so each copy must bring them into the
    // repository.
    FolderDriverStoreTest() {
        WriteBytes(program.path() / "a.inf", kInf);
        WriteBytes(program.path() / "kxtouch.sys", "driver v1");
    }

    std::string Source(const std::string& name = "a.inf") const { return (program.path() / name).string(); }
    fs::path Root() const { return root.path(); }
    // Oem builds the path CopyOemInf is expected to report; Record reads the raw text of the
    // matching oem<N>.pkg.
    std::string Oem(int n) const { return (Root() / "inf" / ("oem" + std::to_string(n) + ".inf")).string(); }
    std::string Record(int n) const { return ReadBytes(Root() / "inf" / ("oem" + std::to_string(n) + ".pkg")); }

    testing_support::TempDir root;
    testing_support::TempDir program;
    // Must stay declared after `root`: members start in declaration order, and the store is built
    // from root.path().
    FolderDriverStore store{root.path().string()};
};

// The first publish gets number 0. Its record names only the repository folder, and both the INF
// and the driver file are copied into that folder.
TEST_F(FolderDriverStoreTest, CopyPublishesThePackageUnderTheLowestFreeNumber) {
    const CopyResult first = store.CopyOemInf(Source(), CopyStyle::NoOverwrite);
    ASSERT_TRUE(first.status.Ok()) << first.status.text;
    EXPECT_EQ(first.destination, Oem(0));
    EXPECT_EQ(ReadBytes(Oem(0)), kInf);
    EXPECT_EQ(Record(0), "package " + kRepositoryFolder + "\n");
    EXPECT_EQ(ReadBytes(Root() / kRepositoryFolder / "a.inf"), kInf);
    EXPECT_EQ(ReadBytes(Root() / kRepositoryFolder / "kxtouch.sys"), "driver v1");

    // The same bytes are the same package, whatever the file is called.
    WriteBytes(program.path() / "b.inf", kInf);
    // b.inf has kInf's bytes, so it is refused with kErrorFileExists, and the reply names the
    // existing oem0.inf rather than publishing oem1.
    const CopyResult again = store.CopyOemInf(Source("b.inf"), CopyStyle::NoOverwrite);
    EXPECT_EQ(again.status.code, kErrorFileExists);
    EXPECT_EQ(again.destination, Oem(0));
    EXPECT_FALSE(fs::exists(Oem(1)));

    // One appended comment line gives other bytes and so another package, which takes the next
    // free number, 1.
    const std::string changed = kInf + "; changed\n";
    WriteBytes(program.path() / "a.inf", changed);
    const CopyResult other = store.CopyOemInf(Source(), CopyStyle::NoOverwrite);
    ASSERT_TRUE(other.status.Ok()) << other.status.text;
    EXPECT_EQ(other.destination, Oem(1));
    EXPECT_EQ(ReadBytes(Oem(1)), changed);

    // A number freed by an uninstall is taken again.
    ASSERT_TRUE(store.UninstallOemInf("oem0.inf").Ok());
    // With 0 freed and 1 still taken, a third distinct package gets 0: the search starts from the
    // lowest number, not after the highest.
    WriteBytes(program.path() / "c.inf", kInf + "; third\n");
    EXPECT_EQ(store.CopyOemInf(Source("c.inf"), CopyStyle::NoOverwrite).destination, Oem(0));
}

// ReplaceOnly refuses when no package has these INF bytes and creates nothing. When one does, it
// rewrites that package's files and keeps its record, sections included, under the same number.
TEST_F(FolderDriverStoreTest, ReplaceOnlyCopiesAPresentPackageAgainAndKeepsItsRecord) {
    const CopyResult absent = store.CopyOemInf(Source(), CopyStyle::ReplaceOnly);
    EXPECT_EQ(absent.status.code, kErrorFileNotFound);
    EXPECT_FALSE(fs::exists(Root() / "inf" / "oem0.inf"));

    ASSERT_TRUE(store.CopyOemInf(Source(), CopyStyle::NoOverwrite).status.Ok());
    StoreStatus opened;
    const std::optional<InfFile> inf = store.OpenInf(Source(), opened);
    ASSERT_TRUE(inf) << opened.text;
    ASSERT_TRUE(store.InstallSection(*inf, "Install").Ok());

    // Only the driver file changes; the INF bytes stay equal, so the copy still matches oem0.
    WriteBytes(program.path() / "kxtouch.sys", "driver v2");
    const CopyResult replaced = store.CopyOemInf(Source(), CopyStyle::ReplaceOnly);
    ASSERT_TRUE(replaced.status.Ok()) << replaced.status.text;
    EXPECT_EQ(replaced.destination, Oem(0));
    EXPECT_EQ(ReadBytes(Root() / kRepositoryFolder / "kxtouch.sys"), "driver v2");
    EXPECT_EQ(Record(0), "package " + kRepositoryFolder + "\nsection Install\n");
    EXPECT_FALSE(fs::exists(Oem(1)));
}

// Each broken package gets its own error code under both copy styles, with an empty destination.
TEST_F(FolderDriverStoreTest, CopyRefusesBadPackagesAndPublishesNothing) {
    struct Case {
        std::string name;
        std::string inf;
        std::uint32_t code;
    };
    // Uses the "$Chicago$" style, so only the listed names make each case fail.
    const std::string head = "[Version]\nSignature=$Chicago$\n[SourceDisksFiles]\n";
    // The bare entry kxtouch.sys is accepted as a listed name; absent.sys is what is missing.
    // Names holding '/' or '\\', a bare "..", "../a.inf" or an empty key are invalid parameters.
    // The last three texts fail to parse. large.inf is kMaxBytes of ';' plus the head, so it goes
    // over the limit.
    const std::vector<Case> cases = {
        {"missing.inf", head + "kxtouch.sys\nabsent.sys=1\n", kErrorFileNotFound},
        {"slash.inf", head + "sub/kxtouch.sys=1\n", kErrorInvalidParameter},
        {"backslash.inf", head + "sub\\kxtouch.sys=1\n", kErrorInvalidParameter},
        {"up.inf", head + "..=1\n", kErrorInvalidParameter},
        {"upfile.inf", head + "../a.inf=1\n", kErrorInvalidParameter},
        {"empty.inf", head + "=1\n", kErrorInvalidParameter},
        {"unsigned.inf", "[Version]\nClass=HIDClass\n", kErrorInvalidData},
        {"binary.inf", std::string("MZ\x90\0", 4), kErrorInvalidData},
        {"large.inf", head + std::string(InfFile::kMaxBytes, ';'), kErrorInvalidData},
    };
    // sub/kxtouch.sys does exist, so the slash cases fail on the name itself and not on a missing
    // file.
    WriteBytes(program.path() / "sub" / "kxtouch.sys", "elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(program.path() / c.name, c.inf);
        for (const CopyStyle style : {CopyStyle::NoOverwrite, CopyStyle::ReplaceOnly}) {
            const CopyResult result = store.CopyOemInf(Source(c.name), style);
            EXPECT_EQ(result.status.code, c.code) << result.status.text;
            EXPECT_EQ(result.destination, "");
        }
    }
    // A missing INF and a folder given as the INF both report kErrorFileNotFound.
    EXPECT_EQ(store.CopyOemInf(Source("absent.inf"), CopyStyle::NoOverwrite).status.code, kErrorFileNotFound);
    EXPECT_EQ(store.CopyOemInf(program.path().string(), CopyStyle::NoOverwrite).status.code, kErrorFileNotFound);
    // After every refusal above, the store still has not made its inf or system folder.
    EXPECT_FALSE(fs::exists(Root() / "inf"));
    EXPECT_FALSE(fs::exists(Root() / "system"));
}

// The source already sits in the repository folder its bytes map to. It is published under oem0,
// and the file already there keeps its content ("left behind").
TEST_F(FolderDriverStoreTest, CopyFromItsOwnRepositoryFolderPublishesItInPlace) {
    WriteBytes(Root() / kRepositoryFolder / "a.inf", kInf);
    WriteBytes(Root() / kRepositoryFolder / "kxtouch.sys", "left behind");
    const CopyResult result = store.CopyOemInf((Root() / kRepositoryFolder / "a.inf").string(), CopyStyle::NoOverwrite);
    ASSERT_TRUE(result.status.Ok()) << result.status.text;
    EXPECT_EQ(result.destination, Oem(0));
    EXPECT_EQ(ReadBytes(Root() / kRepositoryFolder / "kxtouch.sys"), "left behind");
    EXPECT_EQ(Record(0), "package " + kRepositoryFolder + "\n");
}

TEST_F(FolderDriverStoreTest, UninstallTakesOnlyPublishedNamesAndRemovesTheWholePackage) {
    ASSERT_TRUE(store.CopyOemInf(Source(), CopyStyle::NoOverwrite).status.Ok());
    // None of these names has the exact form "oem<N>.inf": case changes, a path, a trailing slash,
    // a leading blank, a sign, or nothing at all. Each is refused before any lookup.
    for (const std::string name : {"oem.inf", "oemx.inf", "oem0.INF", "OEM0.inf", "a.inf", "../inf/oem0.inf",
                                   "oem0.inf/", " oem0.inf", "oem-1.inf", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.UninstallOemInf(name).code, kErrorInvalidParameter);
    }
    // A well-formed but unpublished name is kErrorFileNotFound, and the published oem0 survives
    // the failed calls.
    EXPECT_EQ(store.UninstallOemInf("oem1.inf").code, kErrorFileNotFound);
    ASSERT_TRUE(fs::exists(Oem(0)));

    const StoreStatus removed = store.UninstallOemInf("oem0.inf");
    ASSERT_TRUE(removed.Ok()) << removed.text;
    EXPECT_FALSE(fs::exists(Oem(0)));
    EXPECT_FALSE(fs::exists(Root() / "inf" / "oem0.pkg"));
    EXPECT_FALSE(fs::exists(Root() / kRepositoryFolder));
    // The package's folder goes, but the FileRepository folder above it stays.
    EXPECT_TRUE(fs::exists(Root() / PackageRecord::kRepository));
    EXPECT_EQ(store.UninstallOemInf("oem0.inf").code, kErrorFileNotFound);
}

// Every record here is one PackageRecord::Parse refuses. The first four fail IsFolderName (a '/'
// or a dot name), and "victim" lacks the repository prefix. Uninstall still removes the published
// INF and touches nothing outside the repository.
TEST_F(FolderDriverStoreTest, UninstallNeverFollowsARecordOutOfTheRepository) {
    WriteBytes(Root() / "victim" / "keep.txt", "keep");
    for (const std::string folder : {"../../../victim", "..", ".", "a/../../../../victim"}) {
        SCOPED_TRACE(folder);
        // Written again each round, since the previous round's uninstall removed both files.
        WriteBytes(Root() / "inf" / "oem3.inf", kInf);
        WriteBytes(Root() / "inf" / "oem3.pkg", "package system/DriverStore/FileRepository/" + folder + "\n");
        ASSERT_TRUE(store.UninstallOemInf("oem3.inf").Ok());
        EXPECT_FALSE(fs::exists(Root() / "inf" / "oem3.inf"));
        EXPECT_EQ(ReadBytes(Root() / "victim" / "keep.txt"), "keep");
    }
    WriteBytes(Root() / "inf" / "oem4.inf", kInf);
    WriteBytes(Root() / "inf" / "oem4.pkg", "package victim\n");
    ASSERT_TRUE(store.UninstallOemInf("oem4.inf").Ok());
    EXPECT_EQ(ReadBytes(Root() / "victim" / "keep.txt"), "keep");
}

// A section install needs the package published first. It refuses a section the INF lacks and
// leaves the tree untouched. A section already recorded, in any letter case, is not added again.
TEST_F(FolderDriverStoreTest, SectionInstallOnlyRecordsAnExistingSectionOnce) {
    StoreStatus opened;
    const std::optional<InfFile> inf = store.OpenInf(Source(), opened);
    ASSERT_TRUE(inf) << opened.text;
    EXPECT_EQ(store.InstallSection(*inf, "Install").code, kErrorFileNotFound);

    ASSERT_TRUE(store.CopyOemInf(Source(), CopyStyle::NoOverwrite).status.Ok());
    const auto before = FolderTree(Root());
    EXPECT_EQ(store.InstallSection(*inf, "Uninstall").code, kErrorSectionNotFound);
    EXPECT_EQ(FolderTree(Root()), before);

    ASSERT_TRUE(store.InstallSection(*inf, "Install").Ok());
    // "INSTALL" matches the recorded "Install", so the record keeps one line in its first
    // spelling.
    ASSERT_TRUE(store.InstallSection(*inf, "INSTALL").Ok());
    ASSERT_TRUE(store.InstallSection(*inf, "Version").Ok());
    EXPECT_EQ(Record(0), "package " + kRepositoryFolder + "\nsection Install\nsection Version\n");
    auto after = FolderTree(Root());
    // Copying the record's old entry into `after` checks that the record was the only thing that
    // changed.
    after["inf/oem0.pkg"] = before.at("inf/oem0.pkg");
    EXPECT_EQ(after, before);
}

// Three folders with the same name are recycled one after another. The first keeps the name
// "0001", and later ones get ".1" and ".2" appended. Each keeps its own content, so no earlier
// copy is overwritten.
TEST_F(FolderDriverStoreTest, RecycledFoldersKeepTheirContentAndNeverOverwrite) {
    const fs::path backups = Root() / "system" / "ReinstallBackups";
    for (int round = 0; round < 3; ++round) {
        WriteBytes(backups / "0001" / "DriverFiles" / "a.inf", "round " + std::to_string(round));
        const StoreStatus status = store.RecycleFolder((backups / "0001").string());
        ASSERT_TRUE(status.Ok()) << status.text;
        EXPECT_FALSE(fs::exists(backups / "0001"));
    }
    EXPECT_EQ(ReadBytes(Root() / "RecycleBin" / "0001" / "DriverFiles" / "a.inf"), "round 0");
    EXPECT_EQ(ReadBytes(Root() / "RecycleBin" / "0001.1" / "DriverFiles" / "a.inf"), "round 1");
    EXPECT_EQ(ReadBytes(Root() / "RecycleBin" / "0001.2" / "DriverFiles" / "a.inf"), "round 2");
}

TEST_F(FolderDriverStoreTest, RecycleTakesOnlyRealBackupFolders) {
    const fs::path backups = Root() / "system" / "ReinstallBackups";
    WriteBytes(backups / "0001" / "DriverFiles" / "a.inf", kInf);
    WriteBytes(Root() / "elsewhere" / "DriverFiles" / "a.inf", kInf);
    fs::create_directory_symlink(Root() / "elsewhere", backups / "link");
    const auto before = FolderTree(Root());
    // Every path is refused: a link to a folder elsewhere, the backup folder and its ancestors, a
    // folder outside, things inside 0001, paths with dot segments, a missing folder, and a
    // relative path. The tree stays unchanged.
    for (const fs::path& path : {backups / "link", backups, Root() / "system", Root(), Root() / "elsewhere",
                                 backups / "0001" / "DriverFiles", backups / "0001" / "DriverFiles" / "a.inf",
                                 backups / "x" / ".." / "0001", backups / ".", backups / "..", backups / "absent",
                                 fs::path("system/ReinstallBackups/0001")}) {
        SCOPED_TRACE(path.string());
        EXPECT_NE(store.RecycleFolder(path.string()).code, kStoreOk);
    }
    EXPECT_EQ(FolderTree(Root()), before);
}

// A plain file where RecycleBin should be makes the move fail. The status text must name that
// path, and the backup folder stays with its content.
TEST_F(FolderDriverStoreTest, AFailedMoveLeavesTheFolderAndSaysWhy) {
    const fs::path backups = Root() / "system" / "ReinstallBackups";
    WriteBytes(backups / "0001" / "DriverFiles" / "a.inf", kInf);
    WriteBytes(Root() / "RecycleBin", "a file in the way");
    const StoreStatus status = store.RecycleFolder((backups / "0001").string());
    EXPECT_FALSE(status.Ok());
    EXPECT_NE(status.text.find(Root().string() + "/RecycleBin"), std::string::npos) << status.text;
    EXPECT_EQ(ReadBytes(backups / "0001" / "DriverFiles" / "a.inf"), kInf);
}

TEST(FolderDriverStore, TheSystemFolderNeedsAnAbsoluteRootThatIsAFolder) {
    testing_support::TempDir root;
    int error = 0;
    // A root with a trailing separator still yields "<root>/system" with one separator, and the
    // folder is made on the first call.
    EXPECT_EQ(FolderDriverStore((root.path() / "fresh" / "").string()).SystemFolder(error),
              (root.path() / "fresh" / "system").string());
    EXPECT_TRUE(fs::is_directory(root.path() / "fresh" / "system"));

    error = 0;
    // A relative root gives EINVAL from SystemFolder and kErrorPathNotFound from copy and
    // uninstall.
    EXPECT_EQ(FolderDriverStore("relative/root").SystemFolder(error), std::nullopt);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(FolderDriverStore("relative/root").CopyOemInf("/x/a.inf", CopyStyle::NoOverwrite).status.code,
              kErrorPathNotFound);
    EXPECT_EQ(FolderDriverStore("relative/root").UninstallOemInf("oem0.inf").code, kErrorPathNotFound);

    root.WriteFile("file", "not a folder");
    error = 0;
    // A root that is a regular file gives ENOTDIR.
    EXPECT_EQ(FolderDriverStore((root.path() / "file").string()).SystemFolder(error), std::nullopt);
    EXPECT_EQ(error, ENOTDIR);
}

TEST(FolderDriverStore, TheRootComesFromTheEnvironment) {
    const char* saved = std::getenv("KORVEX_SYSTEM_ROOT");
    // The value is copied at once because the string getenv returned may be overwritten by the
    // setenv calls below.
    const std::string kept = saved ? saved : "";
    ::unsetenv("KORVEX_SYSTEM_ROOT");
    EXPECT_EQ(FolderDriverStore::RootFromEnvironment(), "/var/lib/korvex");
    ::setenv("KORVEX_SYSTEM_ROOT", "/srv/store", 1);
    EXPECT_EQ(FolderDriverStore::RootFromEnvironment(), "/srv/store");
    // Puts the variable back the way it was, so other tests in the process see no change.
    if (saved) {
        ::setenv("KORVEX_SYSTEM_ROOT", kept.c_str(), 1);
    } else {
        ::unsetenv("KORVEX_SYSTEM_ROOT");
    }
}

}  // namespace
}  // namespace platform
