// The utility's steps against a driver store in a temporary root, its verbose
// output compared whole.
#include "drvinst/DriverSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "drvinst/Drvinst.h"
#include "drvinst/testing/SetupFixture.h"
#include "platform/driverstore/FolderDriverStore.h"

namespace drvinst {
namespace {

namespace fs = std::filesystem;
using setup_testing::kInf;
using setup_testing::kPrompt;
using setup_testing::kRepositoryFolder;
using testing_support::FolderNames;
using testing_support::FolderTree;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// The lines of one successful uninstall of the INF at `path`, published as oem<N>.inf.
std::string Uninstalled(const std::string& path, int oem) {
    // Published names count up from oem0, as the first install in a fresh root shows.
    const std::string name = "oem" + std::to_string(oem) + ".inf";
    return "name of \"" + path + "\" is\n\"<root>/inf/" + name + "\"\ndestInfName:" + name +
           "\nSetupUninstallOEMInf succeed\n";
}

// SetupFolders supplies Root(), RootText(), program and WithRootNamed, so each test starts in its
// own fresh root.
class DriverSetupTest : public ::testing::Test, protected setup_testing::SetupFolders {
protected:
    // Runs the utility on `args`; its output with the root named "<root>".
    std::string Run(const std::vector<std::string>& args) { return RunWith(store, args); }

    std::string RunWith(platform::DriverStore& useStore, const std::vector<std::string>& args) {
        // Input holds one character, so a verbose run's final read returns at once.
        std::istringstream in("x");
        std::ostringstream out;
        // RunDrvinst is documented to return 0 whatever happens, and this check holds it to that.
        EXPECT_EQ(RunDrvinst(args, useStore, program.str(), in, out), 0);
        // The root path is replaced with "<root>", so expected texts do not depend on the
        // temporary folder.
        return WithRootNamed(out.str());
    }

    fs::path Backups() const { return Root() / "system" / "ReinstallBackups"; }

    // Writes a backup folder in the shape the removal looks for: DriverFiles/a.inf with a driver
    // file beside it.
    void PutBackup(const std::string& folder, const std::string& inf) const {
        WriteBytes(Backups() / folder / "DriverFiles" / "a.inf", inf);
        WriteBytes(Backups() / folder / "DriverFiles" / "kxtouch.sys", "driver");
    }

    // Base classes are constructed before members, so RootText() is ready when the store is built.
    platform::FolderDriverStore store{RootText()};
};

TEST_F(DriverSetupTest, ABackupThatFailsLeavesTheUninstallToTheNextAndEveryBackupIsRecycled) {
    ASSERT_EQ(Run({"-i", "a.inf", "Install"}), "");
    ASSERT_TRUE(fs::exists(Root() / "inf" / "oem0.inf"));
    // This INF lists missing.sys, which the backup lacks, so its copy fails and the uninstall is
    // left to 0001.
    PutBackup("0000", "[Version]\nSignature=$Chicago$\n[SourceDisksFiles]\nmissing.sys=1\n");
    PutBackup("0001", kInf);
    PutBackup("0002", kInf);
    // Holds a different INF name, so it is neither uninstalled nor recycled and stays behind.
    WriteBytes(Backups() / "0003" / "DriverFiles" / "other.inf", kInf);

    // The repository search finds nothing because uninstalling 0001's copy removed the package
    // installed at the start.
    EXPECT_EQ(Run({"-rs", "a.inf"}),
              "systemdir:<root>/system\n"
              "SetupCopyOEMInf fail:2\n"
              "failed:<root>/system/ReinstallBackups/0000/DriverFiles/a.inf: listed file missing: missing.sys.\n"
              "try to delete folder:<root>/system/ReinstallBackups/0000\n"
              "done\n" +
              Uninstalled("<root>/system/ReinstallBackups/0001/DriverFiles/a.inf", 0) + "succeed.\n"
              "try to delete folder:<root>/system/ReinstallBackups/0001\n"
              "done\n"
              "try to delete folder:<root>/system/ReinstallBackups/0002\n"
              "done\n"
              "systemdir:<root>/system\n"
              "findfirst(<root>/system/DriverStore/FileRepository/a.inf*) fail:No such file or directory\n" +
                  kPrompt);
    EXPECT_EQ(FolderNames(Backups()), std::vector<std::string>{"0003"});
    EXPECT_EQ(FolderNames(Root() / "RecycleBin"), (std::vector<std::string>{"0000", "0001", "0002"}));
    // Recycling moves the folder whole, with its contents unchanged.
    EXPECT_EQ(ReadBytes(Root() / "RecycleBin" / "0001" / "DriverFiles" / "a.inf"), kInf);
    EXPECT_EQ(FolderNames(Root() / "inf"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Root() / kRepositoryFolder));
}

TEST_F(DriverSetupTest, EveryPrefixMatchOfTheRepositoryIsUninstalled) {
    ASSERT_EQ(Run({"-i", "a.inf", "Install"}), "");
    // Different bytes make a second package rather than a replace of the first.
    WriteBytes(program.path() / "a.inf", kInf + "; second build\n");
    ASSERT_EQ(Run({"-i", "a.inf", "Install"}), "");
    // "ab.inf" does not begin with "a.inf", so its package must survive the removal.
    WriteBytes(program.path() / "ab.inf", kInf + "; another package\n");
    ASSERT_EQ(Run({"-i", "ab.inf", "Install"}), "");
    const fs::path repository = Root() / "system" / "DriverStore" / "FileRepository";
    // A file that matches the prefix but must be dropped because it is not a folder.
    WriteBytes(repository / "a.inf_note", "a file, not a package folder");
    const std::vector<std::string> before = FolderNames(repository);
    ASSERT_EQ(before.size(), 4u);
    const std::string first = before[0];
    const std::string second = before[1];
    ASSERT_TRUE(first.starts_with("a.inf_") && second.starts_with("a.inf_"));

    const auto removal = [](const std::string& folder, int oem) {
        const std::string path = "<root>/system/DriverStore/FileRepository/" + folder + "/a.inf";
        return "remove :" + path + "," + Uninstalled(path, oem) + "succeed.\n";
    };
    // Folder names do not show install order, so oem0.pkg, which records its package folder, tells
    // which folder got oem0.
    const int firstOem = ReadBytes(Root() / "inf" / "oem0.pkg").find(first) != std::string::npos ? 0 : 1;
    EXPECT_EQ(Run({"-s", "-r", "a.inf"}),
              "systemdir:<root>/system\n"
              "not found dir:<root>/system/ReinstallBackups/*\n"
              "systemdir:<root>/system\n" +
                  removal(first, firstOem) + removal(second, 1 - firstOem) + kPrompt);
    EXPECT_EQ(FolderNames(repository), (std::vector<std::string>{"a.inf_note", before[3]}));
    // ab.inf was the third package published, so only oem2 remains.
    EXPECT_EQ(FolderNames(Root() / "inf"), (std::vector<std::string>{"oem2.inf", "oem2.pkg"}));
}

TEST_F(DriverSetupTest, LinksAndFoldersWithoutTheInfAreNeverTouched) {
    WriteBytes(Root() / "DriverFiles" / "a.inf", kInf);
    WriteBytes(Root() / "DriverFiles" / "kxtouch.sys", "driver");
    WriteBytes(Root() / "elsewhere" / "DriverFiles" / "a.inf", kInf);
    WriteBytes(Root() / "elsewhere" / "DriverFiles" / "kxtouch.sys", "driver");
    fs::create_directories(Backups() / "0001");
    fs::create_directories(Backups() / "0002" / "DriverFiles");
    // A link to the whole root, which must not be followed back into the store.
    fs::create_directory_symlink(Root(), Backups() / "link-to-root");
    // Here the DriverFiles folder itself is a link to a real backup outside ReinstallBackups.
    fs::create_directory_symlink(Root() / "elsewhere" / "DriverFiles", Backups() / "0001" / "DriverFiles");
    // Here only the INF inside a real DriverFiles folder is a link.
    fs::create_symlink(Root() / "elsewhere" / "DriverFiles" / "a.inf", Backups() / "0002" / "DriverFiles" / "a.inf");
    // Differs only in case; the expected output shows this folder is not taken as a backup.
    WriteBytes(Backups() / "0003" / "DriverFiles" / "A.inf", kInf);
    const auto before = FolderTree(Root());

    // Each link is named once, in listing order, and no backup step follows.
    EXPECT_EQ(Run({"-rs", "a.inf"}),
              "systemdir:<root>/system\n"
              "refused symbolic link:<root>/system/ReinstallBackups/0001/DriverFiles\n"
              "refused symbolic link:<root>/system/ReinstallBackups/0002/DriverFiles/a.inf\n"
              "refused symbolic link:<root>/system/ReinstallBackups/link-to-root\n"
              "systemdir:<root>/system\n"
              "findfirst(<root>/system/DriverStore/FileRepository/a.inf*) fail:No such file or directory\n" +
                  kPrompt);
    // FolderTree compares the whole tree, so nothing was moved, recycled or uninstalled.
    EXPECT_EQ(FolderTree(Root()), before);
}

// An installed package with a backup; then one folder of the store is moved out
// of the root and a link left in its place. Neither a removal nor an install may
// change anything behind the link, and a run whose way leads through it names it.
TEST_F(DriverSetupTest, ALinkOnTheWayThroughTheStoreIsRefusedAndNothingOutsideChanges) {
    const struct {
        std::string folder;
        bool installPassesIt;  // the install's way leads through the folder
    } cases[] = {
        {"system", true},
        {"system/ReinstallBackups", false},
        {"system/ReinstallBackups/0001", false},
        {"system/ReinstallBackups/0001/DriverFiles", false},
        {"system/DriverStore", true},
        {"system/DriverStore/FileRepository", true},
        {kRepositoryFolder, true},
        {"inf", true},
        {"RecycleBin", false},
    };
    // Both a removal and an install run against each linked folder.
    for (const auto& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-rs", "a.inf"}, std::vector<std::string>{"-is", "a.inf", "Install"}}) {
            SCOPED_TRACE(c.folder + " " + args[0]);
            // Fresh folders and a fresh store for each pair, because each run changes the root.
            setup_testing::SetupFolders folders;
            platform::FolderDriverStore linkedStore(folders.RootText());
            std::istringstream in;
            std::ostringstream ignored;
            // The package is installed while every folder is still real; only then is the link put
            // in.
            ASSERT_EQ(RunDrvinst({"-i", "a.inf", "Install"}, linkedStore, folders.program.str(), in, ignored), 0);
            const fs::path backup = folders.Root() / "system" / "ReinstallBackups" / "0001" / "DriverFiles";
            WriteBytes(backup / "a.inf", kInf);
            WriteBytes(backup / "kxtouch.sys", "driver");
            // Made ahead so that it exists and can be moved out in its own case.
            fs::create_directories(folders.Root() / "RecycleBin");

            testing_support::TempDir outside;
            const fs::path moved = outside.path() / "moved";
            fs::rename(folders.Root() / c.folder, moved);
            // The link takes the moved folder's place, so paths through the root now lead outside.
            fs::create_directory_symlink(moved, folders.Root() / c.folder);
            // A file unrelated to the store, which shows that nothing outside is changed.
            WriteBytes(outside.path() / "unrelated.txt", "keep");
            const auto before = FolderTree(outside.path());

            const std::string output = folders.WithRootNamed(RunWith(linkedStore, args));
            const bool named = output.find("refused symbolic link:<root>/" + c.folder + "\n") != std::string::npos;
            // A removal always walks ReinstallBackups and the repository, so it names the link in
            // every case. An install names it only where its way leads through that folder.
            EXPECT_EQ(named, args[0] == "-rs" || c.installPassesIt) << output;
            EXPECT_EQ(FolderTree(outside.path()), before);
            // The link itself is left in place, not replaced or removed.
            EXPECT_TRUE(fs::is_symlink(folders.Root() / c.folder));
        }
    }
}

TEST_F(DriverSetupTest, HostileInfNamesAreRefusedAndNothingMoves) {
    ASSERT_EQ(Run({"-i", "a.inf", "Install"}), "");
    PutBackup("0001", kInf);
    WriteBytes(Root() / "system" / "x.inf", kInf);
    const auto before = FolderTree(Root());
    // Names that would leave the folder, match many entries, or carry a separator or control
    // character.
    for (const std::string name : {"../a.inf", "*.inf", "a?.inf", "0001/DriverFiles/a.inf", "a\\.inf",
                                   "a\x01.inf", "/a.inf", "../../system/x.inf"}) {
        SCOPED_TRACE(name);
        // Refused before any step runs, so not even the system folder line appears.
        EXPECT_EQ(Run({"-rs", name}), "invalid inf name:" + name + "\n" + kPrompt);
        EXPECT_EQ(Run({"-is", name, "Install"}), "invalid inf name:" + name + "\n" + kPrompt);
    }
    EXPECT_EQ(FolderTree(Root()), before);
}

TEST_F(DriverSetupTest, APackageOnlyInABackupGoesInAndOutAgain) {
    PutBackup("0001", kInf);
    // Nothing is installed beforehand, so the copy publishes oem0 and the uninstall takes it
    // straight out again.
    EXPECT_EQ(Run({"-rs", "a.inf"}),
              "systemdir:<root>/system\n" +
              Uninstalled("<root>/system/ReinstallBackups/0001/DriverFiles/a.inf", 0) + "succeed.\n"
              "try to delete folder:<root>/system/ReinstallBackups/0001\n"
              "done\n"
              "systemdir:<root>/system\n"
              "findfirst(<root>/system/DriverStore/FileRepository/a.inf*) fail:No such file or directory\n" +
                  kPrompt);
    EXPECT_EQ(FolderNames(Root() / "inf"), std::vector<std::string>{});
    // No package folder is left behind in the repository.
    EXPECT_EQ(FolderNames(Root() / "system" / "DriverStore" / "FileRepository"), std::vector<std::string>{});
}

TEST_F(DriverSetupTest, AFailedMoveToTheRecycleBinIsShown) {
    PutBackup("0001", kInf + "; not installed\n");
    // A file named RecycleBin blocks the bin folder from being made, so the recycle step fails.
    WriteBytes(Root() / "RecycleBin", "a file in the way");
    const std::string output = Run({"-rs", "a.inf"});
    const std::string failure = "try to delete folder:<root>/system/ReinstallBackups/0001\nfail:cannot make <root>/RecycleBin: ";
    EXPECT_NE(output.find(failure), std::string::npos) << output;
    // No "done" appears at all: the uninstall succeeded, but the recycle failed.
    EXPECT_EQ(output.find("done\n"), std::string::npos) << output;
    // The backup folder stays in place after the failed move.
    EXPECT_TRUE(fs::is_directory(Backups() / "0001"));
}

TEST_F(DriverSetupTest, AnUnusableRootSkipsEachRemovalStep) {
    WriteBytes(Root() / "file", "not a folder");
    platform::FolderDriverStore relative("relative/root");
    platform::FolderDriverStore onFile((Root() / "file").string());
    // Each of the two removal steps looks up the system folder on its own, so the failure line
    // appears twice.
    EXPECT_EQ(RunWith(relative, {"-rs", "a.inf"}), "getsystemdir fail:22\ngetsystemdir fail:22\n" + kPrompt);
    EXPECT_EQ(RunWith(onFile, {"-rs", "a.inf"}), "getsystemdir fail:20\ngetsystemdir fail:20\n" + kPrompt);
    // Installing never asks for the system folder; here the INF opens, but the copy into the store
    // fails.
    EXPECT_EQ(RunWith(relative, {"-is", "a.inf", "Install"}), "SetupCopyOEMInf fail:3\n" + kPrompt);
}

// Copy failures are said with their code; an INF that cannot be opened or is
// none, with what is wrong, and is skipped.
TEST_F(DriverSetupTest, InstallReportsCopyFailuresAndWhatIsNoInf) {
    // Its source-files section names absent.sys, which the program folder lacks.
    WriteBytes(program.path() / "b.inf", "[Version]\nSignature=$Chicago$\n[SourceDisksFiles]\nabsent.sys\n");
    // Its source file names a path leaving its folder.
    WriteBytes(program.path() / "c.inf", "[Version]\nSignature=$Chicago$\n[SourceDisksFiles]\n../kxtouch.sys\n");
    // Its [Version] section has no Signature, so the INF cannot be opened.
    WriteBytes(program.path() / "d.inf", "[Version]\nClass=HIDClass\n");
    // A folder with an INF's name, to be refused as not a file.
    fs::create_directory(program.path() / "f.inf");
    // One run with five pairs; each failure is reported and the next pair still runs.
    EXPECT_EQ(Run({"-is", "b.inf", "Install", "c.inf", "Install", "d.inf", "Install", "e.inf", "Install", "f.inf",
                   "Install"}),
              "SetupCopyOEMInf fail:2\nSetupCopyOEMInf fail:87\n"
              "SetupOpenInfFile fail:" + program.str() + "d.inf: no \"Signature\" in [Version]\n"
              "SetupOpenInfFile fail:cannot open " + program.str() + "e.inf: No such file or directory\n"
              "SetupOpenInfFile fail:not a file: " + program.str() + "f.inf\n" + kPrompt);
    EXPECT_FALSE(fs::exists(Root() / "inf" / "oem0.inf"));
    // Without the steps shown nothing is said.
    EXPECT_EQ(Run({"-i", "e.inf", "Install"}), "");

    // The expected output shows this order leaves INFs and sections unpaired, so nothing is
    // installed.
    EXPECT_EQ(Run({"-s", "a.inf", "Install", "-i"}),
              " the inf name and section name should be in pairs when installing\n" + kPrompt);
    EXPECT_FALSE(fs::exists(Root() / "inf" / "oem0.inf"));

    // A section the INF lacks is not recorded; the copy stands.
    EXPECT_EQ(Run({"-is", "a.inf", "Missing"}), "name of \"a.inf\" is\n\"<root>/inf/oem0.inf\"\n" + kPrompt);
    // Only the package line is recorded; an installed section would add a "section" line.
    EXPECT_EQ(ReadBytes(Root() / "inf" / "oem0.pkg"), "package " + kRepositoryFolder + "\n");
}

}  // namespace
}  // namespace drvinst
