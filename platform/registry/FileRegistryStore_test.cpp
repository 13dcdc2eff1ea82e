/*
 * Runs the behaviour both stores share (setting and getting typed values, letter case, deleting
 * and refusing empty key paths) against the in-memory store and the file store through a typed
 * test. It then tests the file store alone: exact round trips through the file, one file shared
 * between stores and threads, leftover temporary files, malformed and unreadable files that are
 * never written over, a full disk, a missing path, folder and file permissions, folders others
 * control, and the environment's choice of the default path.
 */
#include "platform/registry/FileRegistryStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/files/UniqueFd.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/registry/Registry.h"
#include "testing/ScopedVariables.h"
#include "testing/FileTree.h"
#include "testing/OpenAsUser.h"
#include "testing/PlantedStore.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

constexpr RegistryHive kMachine = RegistryHive::LocalMachine;
constexpr RegistryHive kUser = RegistryHive::CurrentUser;

// Behaviour both stores share runs against each of them.
template <typename Store>
class StoreFactory;

template <>
class StoreFactory<MemoryRegistryStore> {
public:
    std::unique_ptr<RegistryStore> Make() { return std::make_unique<MemoryRegistryStore>(); }
};

// Each test gets a fresh temporary folder, kept by the factory for as long as the fixture lives,
// so the store's file starts absent.
template <>
class StoreFactory<FileRegistryStore> {
public:
    std::unique_ptr<RegistryStore> Make() {
        return std::make_unique<FileRegistryStore>((dir_.path() / "registry.xml").string());
    }

private:
    testing_support::TempDir dir_;
};

template <typename Store>
class RegistryStoreTest : public ::testing::Test {
protected:
    StoreFactory<Store> factory_;
    // Declared after factory_, and members are set up in declaration order, so the factory and its
    // folder exist before Make is called.
    std::unique_ptr<RegistryStore> store_ = factory_.Make();
};

using StoreTypes = ::testing::Types<MemoryRegistryStore, FileRegistryStore>;
// Every typed test below runs once for each of the two stores.
TYPED_TEST_SUITE(RegistryStoreTest, StoreTypes);

TYPED_TEST(RegistryStoreTest, TypedValuesReadBackAndAnotherTypeReadsAsMissing) {
    RegistryStore& store = *this->store_;
    // The largest 32-bit value checks that a dword keeps all its bits.
    ASSERT_TRUE(store.SetDword(kMachine, "software\\korvex", "cali_count_frames", 0xFFFFFFFFu));
    ASSERT_TRUE(store.SetString(kMachine, "software\\korvex", "path", "/opt/korvex"));
    ASSERT_TRUE(store.SetBinary(kMachine, "software\\korvex", "blob", {0x00, 0xAB, 0xFF}));

    EXPECT_EQ(store.GetDword(kMachine, "software\\korvex", "cali_count_frames"), 0xFFFFFFFFu);
    EXPECT_EQ(store.GetString(kMachine, "software\\korvex", "path"), "/opt/korvex");
    EXPECT_EQ(store.GetBinary(kMachine, "software\\korvex", "blob"), (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));

    // A value asked for as a type other than the one stored reads as missing; it is not converted.
    EXPECT_FALSE(store.GetString(kMachine, "software\\korvex", "cali_count_frames"));
    EXPECT_FALSE(store.GetDword(kMachine, "software\\korvex", "path"));
    EXPECT_FALSE(store.GetDword(kMachine, "software\\korvex", "blob"));
    EXPECT_FALSE(store.GetDword(kMachine, "software\\korvex", "missing"));
    EXPECT_FALSE(store.GetDword(kUser, "software\\korvex", "cali_count_frames"));

    // A value keeps one type: setting another replaces it.
    ASSERT_TRUE(store.SetString(kMachine, "software\\korvex", "cali_count_frames", "ten"));
    EXPECT_FALSE(store.GetDword(kMachine, "software\\korvex", "cali_count_frames"));
    EXPECT_EQ(store.GetString(kMachine, "software\\korvex", "cali_count_frames"), "ten");
}

TYPED_TEST(RegistryStoreTest, KeyPathsAndValueNamesIgnoreLetterCase) {
    RegistryStore& store = *this->store_;
    ASSERT_TRUE(store.SetDword(kMachine, "Software\\Korvex", "Light_Error_Thredhold", 8));
    // The third spelling has leading, doubled and trailing separators, which the stores pass over
    // just as they pass over letter case.
    for (const char* key : {"software\\korvex", "SOFTWARE\\KORVEX", "\\software\\\\Korvex\\"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store.GetDword(kMachine, key, "light_error_thredhold"), 8u);
        EXPECT_TRUE(store.KeyExists(kMachine, key));
    }
    ASSERT_TRUE(store.SetDword(kMachine, "SOFTWARE\\korvex", "LIGHT_ERROR_THREDHOLD", 9));
    EXPECT_EQ(store.GetDword(kMachine, "software\\KORVEX", "Light_Error_Thredhold"), 9u);
    EXPECT_TRUE(store.KeyExists(kMachine, "software"));
    EXPECT_FALSE(store.KeyExists(kMachine, "software\\korvexx"));
    EXPECT_FALSE(store.KeyExists(kUser, "software\\korvex"));
    // Only ASCII letters fold; other bytes must match exactly.
    ASSERT_TRUE(store.SetDword(kUser, "k", "\xC3\xA9", 1));
    // The two names differ in a non-ASCII byte, so no folding joins them.
    EXPECT_FALSE(store.GetDword(kUser, "k", "\xC3\x89"));
}

TYPED_TEST(RegistryStoreTest, DeleteValueAndKeyWithItsSubkeysOnly) {
    RegistryStore& store = *this->store_;
    ASSERT_TRUE(store.SetDword(kUser, "Software\\Tendwell", "a", 1));
    ASSERT_TRUE(store.SetDword(kUser, "Software\\Tendwell", "b", 2));
    ASSERT_TRUE(store.SetDword(kUser, "Software\\Tendwell\\Sub", "c", 3));
    // Both keys start with the text of the key deleted below and must outlive it: a key goes with
    // its own subkeys only, not with every name that starts alike.
    ASSERT_TRUE(store.SetDword(kUser, "Software\\Tendwell0", "d", 4));
    ASSERT_TRUE(store.SetDword(kUser, "Software\\Tendwell-x", "e", 5));

    EXPECT_TRUE(store.DeleteValue(kUser, "software\\tendwell", "A"));
    EXPECT_FALSE(store.GetDword(kUser, "Software\\Tendwell", "a"));
    EXPECT_EQ(store.GetDword(kUser, "Software\\Tendwell", "b"), 2u);
    // Deleting a value already gone returns false, as does deleting one in a key that does not
    // exist.
    EXPECT_FALSE(store.DeleteValue(kUser, "Software\\Tendwell", "a"));
    EXPECT_FALSE(store.DeleteValue(kUser, "Software\\Nowhere", "a"));

    ASSERT_TRUE(store.DeleteValue(kUser, "Software\\Tendwell", "b"));
    EXPECT_TRUE(store.KeyExists(kUser, "Software\\Tendwell"));  // a key outlives its values

    EXPECT_TRUE(store.DeleteKey(kUser, "SOFTWARE\\TENDWELL"));
    EXPECT_FALSE(store.KeyExists(kUser, "Software\\Tendwell"));
    EXPECT_FALSE(store.KeyExists(kUser, "Software\\Tendwell\\Sub"));
    EXPECT_FALSE(store.GetDword(kUser, "Software\\Tendwell\\Sub", "c"));
    EXPECT_EQ(store.GetDword(kUser, "Software\\Tendwell0", "d"), 4u);
    EXPECT_EQ(store.GetDword(kUser, "Software\\Tendwell-x", "e"), 5u);
    EXPECT_TRUE(store.KeyExists(kUser, "Software"));
    // A key deleted once is gone, so deleting it again returns false.
    EXPECT_FALSE(store.DeleteKey(kUser, "Software\\Tendwell"));
}

TYPED_TEST(RegistryStoreTest, EmptyKeyPathIsRefused) {
    RegistryStore& store = *this->store_;
    ASSERT_TRUE(store.SetDword(kMachine, "software", "x", 1));
    EXPECT_FALSE(store.SetDword(kMachine, "", "x", 1));
    // A path made only of separators counts as empty once they are dropped.
    EXPECT_FALSE(store.SetString(kMachine, "\\\\", "x", "y"));
    EXPECT_FALSE(store.KeyExists(kMachine, ""));
    EXPECT_FALSE(store.DeleteKey(kMachine, "\\"));
    // The refused changes leave the value set before them untouched.
    EXPECT_EQ(store.GetDword(kMachine, "software", "x"), 1u);
}

class FileRegistryStoreTest : public ::testing::Test {
protected:
    std::string Path() const { return (dir_.path() / "registry.xml").string(); }

    // Lists the folder's entries by name, so a test can see that no temporary file is left behind.
    std::set<std::string> FilesInFolder() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    testing_support::TempDir dir_;
};

TEST_F(FileRegistryStoreTest, EveryTypeSurvivesAReloadExactly) {
    // Texts that XML must escape or that are easy to lose: empty, spaces at the edges, control
    // characters, quotes and markup, non-ASCII bytes and a NUL inside, which the length 10 keeps
    // in the std::string.
    const std::vector<std::string> texts = {
        "", "  spaced  ", "tab\there\nand a line", "cr\r\nlf", "quotes \"'<&>", "\xC3\xBC\xE2\x9C\x93 utf-8",
        std::string("nul\0inside", 10), "\x01\x1F", "C:\\Program Files\\x"};
    std::vector<std::uint8_t> allBytes;
    // All 256 byte values, in order, for the binary round trip.
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
    {
        FileRegistryStore store(Path());
        EXPECT_EQ(store.LoadError(), "");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_TRUE(store.SetString(kUser, "Strings", "s" + std::to_string(i), texts[i]));
        }
        ASSERT_TRUE(store.SetDword(kMachine, "software\\korvex", "zero", 0));
        ASSERT_TRUE(store.SetDword(kMachine, "software\\korvex", "max", 0xFFFFFFFFu));
        ASSERT_TRUE(store.SetBinary(kMachine, "software\\korvex", "all", allBytes));
        ASSERT_TRUE(store.SetBinary(kMachine, "software\\korvex", "none", {}));
        ASSERT_TRUE(store.SetString(kMachine, "Mixed Case\\Key", "Name With Spaces", "v"));
    }
    FileRegistryStore reloaded(Path());
    EXPECT_EQ(reloaded.LoadError(), "");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(reloaded.GetString(kUser, "strings", "S" + std::to_string(i)), texts[i]) << i;
    }
    EXPECT_EQ(reloaded.GetDword(kMachine, "SOFTWARE\\KORVEX", "zero"), 0u);
    EXPECT_EQ(reloaded.GetDword(kMachine, "software\\korvex", "max"), 0xFFFFFFFFu);
    EXPECT_EQ(reloaded.GetBinary(kMachine, "software\\korvex", "all"), allBytes);
    EXPECT_EQ(reloaded.GetBinary(kMachine, "software\\korvex", "none"), std::vector<std::uint8_t>{});
    EXPECT_EQ(reloaded.GetString(kMachine, "mixed case\\key", "name with spaces"), "v");
    EXPECT_NE(dir_.ReadFile("registry.xml").find("path=\"Mixed Case\\Key\""), std::string::npos)
        << "keys keep the spelling they were created with";
}

TEST_F(FileRegistryStoreTest, EachChangeIsSavedAtOnceWithoutLeavingTemporaryFiles) {
    FileRegistryStore store(Path());
    ASSERT_TRUE(store.SetString(kUser, "Software\\Tendwell", "restore_app_path_2", "/opt/korvex/panel"));
    // A new store reads the file, so this shows the change was saved before the call returned and
    // not only held in memory.
    EXPECT_EQ(FileRegistryStore(Path()).GetString(kUser, "Software\\Tendwell", "restore_app_path_2"),
              "/opt/korvex/panel");
    ASSERT_TRUE(store.DeleteValue(kUser, "Software\\Tendwell", "restore_app_path_2"));
    EXPECT_FALSE(FileRegistryStore(Path()).GetString(kUser, "Software\\Tendwell", "restore_app_path_2"));
    // Only the store and its lock file remain; the lock file stays after the change.
    EXPECT_EQ(FilesInFolder(), (std::set<std::string>{"registry.xml", "registry.xml.lock"}));
}

TEST_F(FileRegistryStoreTest, StoresSharingTheFileSeeAndKeepEachOthersChanges) {
    FileRegistryStore first(Path());
    FileRegistryStore second(Path());
    ASSERT_TRUE(first.SetDword(kMachine, "software\\korvex", "max_buffer_length", 4096));
    ASSERT_TRUE(second.SetDword(kMachine, "software\\korvex", "max_buffer_queue_length", 64));
    // first sees second's change because its read finds a new file version and loads it.
    EXPECT_EQ(first.GetDword(kMachine, "software\\korvex", "max_buffer_queue_length"), 64u);
    // first's next change starts from the file, so second's value is kept rather than undone by
    // first's older tree.
    ASSERT_TRUE(first.SetDword(kMachine, "software\\korvex", "log_raw_data_flag", 1));

    FileRegistryStore third(Path());
    EXPECT_EQ(third.GetDword(kMachine, "software\\korvex", "max_buffer_length"), 4096u);
    EXPECT_EQ(third.GetDword(kMachine, "software\\korvex", "max_buffer_queue_length"), 64u);
    EXPECT_EQ(third.GetDword(kMachine, "software\\korvex", "log_raw_data_flag"), 1u);
}

TEST_F(FileRegistryStoreTest, ConcurrentChangesFromSeveralThreadsAreAllKept) {
    FileRegistryStore store(Path());
    std::vector<std::thread> writers;
    // Four threads of ten changes each share one store; changing_ takes them one at a time and
    // each starts from the last saved file, so all 40 values must be there.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (std::uint32_t i = 0; i < 10; ++i) {
                EXPECT_TRUE(store.SetDword(kMachine, "threads", std::to_string(t) + "_" + std::to_string(i), i));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    FileRegistryStore reloaded(Path());
    for (int t = 0; t < 4; ++t) {
        for (std::uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(reloaded.GetDword(kMachine, "threads", std::to_string(t) + "_" + std::to_string(i)), i);
        }
    }
}

TEST_F(FileRegistryStoreTest, LeftoverTemporaryFileOfACrashedSaveChangesNothing) {
    {
        FileRegistryStore store(Path());
        ASSERT_TRUE(store.SetDword(kMachine, "software\\korvex", "cali_count_frames", 25));
        ASSERT_TRUE(store.SetString(kUser, "Software\\Tendwell", "restore_app_path_2", "/opt/panel"));
    }
    const std::string saved = dir_.ReadFile("registry.xml");
    const std::vector<std::string> leftovers = {
        saved.substr(0, saved.size() / 2),  // the crash cut the temporary file short
        "",                                  // created, nothing written yet
        "<registry><key hive=\"LocalMachine\" path=\"software\\korvex\">"
        "<value name=\"cali_count_frames\" type=\"dword\" data=\"99\"/></key></registry>"};  // never renamed
    for (const std::string& leftover : leftovers) {
        SCOPED_TRACE(leftover);
        // A name beside the store, as a temporary copy's might be; whatever it holds, the store
        // never reads it.
        dir_.WriteFile("registry.xml.k3Xq9Z", leftover);
        FileRegistryStore store(Path());
        EXPECT_EQ(store.LoadError(), "");
        EXPECT_EQ(store.GetDword(kMachine, "software\\korvex", "cali_count_frames"), 25u);
        EXPECT_EQ(store.GetString(kUser, "Software\\Tendwell", "restore_app_path_2"), "/opt/panel");
        // The change saves the store over its own file; the leftover's 99 never reaches it, as the
        // reload shows.
        ASSERT_TRUE(store.SetDword(kMachine, "software\\korvex", "log_raw_data_flag", 1));
        FileRegistryStore reloaded(Path());
        EXPECT_EQ(reloaded.GetDword(kMachine, "software\\korvex", "cali_count_frames"), 25u);
        EXPECT_EQ(reloaded.GetDword(kMachine, "software\\korvex", "log_raw_data_flag"), 1u);
        // Removed again so that the next case starts from the same two values.
        ASSERT_TRUE(store.DeleteValue(kMachine, "software\\korvex", "log_raw_data_flag"));
    }
}

TEST_F(FileRegistryStoreTest, MalformedFileIsReportedAndNeverOverwritten) {
    // Each content fails for its own reason: empty, cut off, the wrong root element, an unknown
    // hive, a key without a path, an unknown value type, a dword past 32 bits or below zero,
    // binary data that is refused, a string without data, an unknown element, and a value outside
    // any key.
    const std::vector<std::string> malformed = {
        "",
        "<registry><key hive=\"LocalMachine\" path=\"software\\korvex\">",
        "<other/>",
        "<registry><key hive=\"Elsewhere\" path=\"a\"/></registry>",
        "<registry><key hive=\"LocalMachine\"/></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><value name=\"v\" type=\"qword\" data=\"1\"/></key></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><value name=\"v\" type=\"dword\" data=\"4294967296\"/></key></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><value name=\"v\" type=\"dword\" data=\"-1\"/></key></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><value name=\"v\" type=\"binary\" data=\"abc\"/></key></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><value name=\"v\" type=\"string\"/></key></registry>",
        "<registry><key hive=\"LocalMachine\" path=\"a\"><note/></key></registry>",
        "<registry><value name=\"v\" type=\"dword\" data=\"1\"/></registry>",
    };
    for (const std::string& content : malformed) {
        SCOPED_TRACE(content);
        dir_.WriteFile("registry.xml", content);
        FileRegistryStore store(Path());
        // The load error names the file.
        EXPECT_NE(store.LoadError().find(Path()), std::string::npos) << store.LoadError();
        EXPECT_FALSE(store.SetDword(kMachine, "a", "v", 2));
        EXPECT_FALSE(store.SetString(kMachine, "a", "w", "x"));
        EXPECT_FALSE(store.SetBinary(kMachine, "a", "w", {1}));
        EXPECT_FALSE(store.DeleteValue(kMachine, "a", "v"));
        EXPECT_FALSE(store.DeleteKey(kMachine, "a"));
        EXPECT_FALSE(store.GetDword(kMachine, "a", "v"));
        // After every refused change the file's bytes are still exactly what was written.
        EXPECT_EQ(dir_.ReadFile("registry.xml"), content);
    }
}

TEST_F(FileRegistryStoreTest, FileMendedByHandIsLoadedAgainAndMayBeChanged) {
    dir_.WriteFile("registry.xml", "<registry><key");
    FileRegistryStore store(Path());
    ASSERT_NE(store.LoadError(), "");
    dir_.WriteFile("registry.xml.new",
                   "<registry><key hive=\"CurrentUser\" path=\"k\">"
                   "<value name=\"v\" type=\"dword\" data=\"7\"/></key></registry>");
    // The rename puts a new inode at the store's name, so the store sees a new version and loads
    // it at its next read.
    std::filesystem::rename(dir_.path() / "registry.xml.new", Path());
    EXPECT_EQ(store.LoadError(), "");
    EXPECT_EQ(store.GetDword(kUser, "k", "v"), 7u);
    EXPECT_TRUE(store.SetDword(kUser, "k", "w", 8));
    EXPECT_EQ(FileRegistryStore(Path()).GetDword(kUser, "k", "w"), 8u);
}

TEST_F(FileRegistryStoreTest, FolderIsCreatedOnFirstChangeAndAFailedSaveChangesNothing) {
    // Two folders deep below the temporary one, neither made yet; reading finds no folder and
    // reports no error.
    const std::string nested = (dir_.path() / "config" / "korvex" / "registry.xml").string();
    FileRegistryStore store(nested);
    EXPECT_EQ(store.LoadError(), "");
    ASSERT_TRUE(store.SetDword(kUser, "k", "v", 1));
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));

    // A folder that cannot be made: the change is refused and not visible.
    std::filesystem::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
    // The folder lies behind a link to a folder that does not exist, so it cannot be made; the
    // store's tree is set only after a save works, so it stays empty.
    FileRegistryStore broken((dir_.path() / "dangling" / "registry.xml").string());
    EXPECT_EQ(broken.LoadError(), "");
    EXPECT_FALSE(broken.SetDword(kUser, "k", "v", 1));
    EXPECT_FALSE(broken.GetDword(kUser, "k", "v"));
    EXPECT_FALSE(broken.KeyExists(kUser, "k"));
}

// A save on a full disk fails, is said in one line, and leaves the store as
// it was, with no copy behind; once there is room again saves work.
TEST_F(FileRegistryStoreTest, ASaveOnAFullDiskIsSaidAndLeavesTheStoreAsItWas) {
    const std::string disk = dir_.str() + "disk";
    const testing_support::SmallDisk small(disk);
    // Mounting needs rights the test may lack; then it is skipped.
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
    const std::string path = disk + "/registry.xml";
    FileRegistryStore store(path);
    std::vector<std::string> said;
    store.SetSaveFailureNotice([&said](const std::string& line) { said.push_back(line); });
    ASSERT_TRUE(store.SetString(kUser, "Software\\Tendwell", "restore_app_path_2", "/opt/panel"));
    const std::string before = testing_support::ReadBytes(path);
    // With the disk full, the new content, made larger than the old by the long value below,
    // cannot be written.
    ASSERT_TRUE(small.Fill());

    EXPECT_FALSE(store.SetString(kUser, "Software\\Tendwell", "restore_app_path_2", std::string(8192, 'x')));
    EXPECT_EQ(said, std::vector<std::string>{"the settings could not be saved to " + path +
                                             ": No space left on device"});
    EXPECT_EQ(testing_support::ReadBytes(path), before);
    // A new store still reads the old value, since the failed save never reached the file.
    EXPECT_EQ(FileRegistryStore(path).GetString(kUser, "Software\\Tendwell", "restore_app_path_2"), "/opt/panel");
    // Only the filler, the store and its lock: the copy that could not be written is not left
    // behind.
    EXPECT_EQ(testing_support::FolderNames(disk),
              (std::vector<std::string>{".filler", "registry.xml", "registry.xml.lock"}));

    small.Free();
    EXPECT_TRUE(store.SetDword(kUser, "k", "v", 1));
    // The save after Free works and tells nothing, so the count stays at one.
    EXPECT_EQ(said.size(), 1u);
}

// A store that does not load is never written over, and each change refused
// for it says why.
TEST_F(FileRegistryStoreTest, AChangeRefusedForAStoreThatDoesNotLoadIsSaid) {
    dir_.WriteFile("registry.xml", "<registry><key");
    FileRegistryStore store(Path());
    std::vector<std::string> said;
    store.SetSaveFailureNotice([&said](const std::string& line) { said.push_back(line); });
    EXPECT_FALSE(store.SetDword(kUser, "k", "v", 1));
    ASSERT_EQ(said.size(), 1u);
    // rfind at position 0 checks that the line starts with the given text.
    EXPECT_EQ(said[0].rfind("the settings could not be saved to " + Path() + ": " + Path() + " is malformed: ", 0),
              0u)
        << said[0];
    EXPECT_NE(said[0].find("(a file that does not load is never written over)"), std::string::npos) << said[0];
    EXPECT_EQ(dir_.ReadFile("registry.xml"), "<registry><key");
}

// A store that cannot be read is said in one line as it is met, once for
// each failure (a program says it at its start: the line of the failure that
// stands then comes when the notice is set), and is left as it is.
TEST_F(FileRegistryStoreTest, AStoreThatCannotBeReadIsSaidOnceAndLeftAsItIs) {
    const std::string tail = "; nothing is saved over it until it is mended or moved away";
    const std::string head = "the settings store is not read: ";
    // place builds what stands at the store's name before the store is made.
    struct Case {
        const char* what;
        std::function<void()> place;
        std::string line;  // the whole line, or its beginning when it ends in "..."
    };
    std::vector<Case> cases = {
        {"cut off", [&] { dir_.WriteFile("registry.xml", "<registry><key hive=\"CurrentUser\" pa"); },
         head + Path() + " is malformed: Error=XML_ERROR_PARSING_ATTRIBUTE ..."},
        {"not XML", [&] { dir_.WriteFile("registry.xml", "hive=CurrentUser\n"); },
         head + Path() + " is malformed: Error=XML_ERROR_PARSING_TEXT ..."},
        {"empty", [&] { dir_.WriteFile("registry.xml", " \n"); }, head + Path() + " is malformed: it is empty" + tail},
        {"a folder", [&] { std::filesystem::create_directory(Path()); },
         head + "cannot read " + Path() + ": not a regular file" + tail},
        {"a link",
         [&] {
             dir_.WriteFile("elsewhere.xml", "<registry/>");
             std::filesystem::create_symlink(dir_.path() / "elsewhere.xml", Path());
         },
         head + "cannot read " + Path() + ": it is a link, which the settings store does not follow" + tail},
    };
    // Root reads a file whatever its mode.
    if (::geteuid() != 0) {
        cases.push_back({"closed to the user",
                         [&] {
                             dir_.WriteFile("registry.xml", "<registry/>");
                             ::chmod(Path().c_str(), 0);
                         },
                         head + "cannot read " + Path() + ": Permission denied" + tail});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with nothing at the store's name and no lock; remove_all also clears
        // the folder left by the folder case.
        std::filesystem::remove_all(Path());
        std::filesystem::remove(Path() + ".lock");
        c.place();
        const auto before = testing_support::FolderTree(dir_.path());
        FileRegistryStore store(Path());
        std::vector<std::string> said;
        // The constructor met the failure before the notice was set, so the line comes from
        // SetLoadFailureNotice; the read and the refused change that follow meet the same failure
        // and add nothing, leaving one line.
        store.SetLoadFailureNotice([&said](const std::string& line) { said.push_back(line); });
        EXPECT_FALSE(store.GetDword(kUser, "k", "v"));
        EXPECT_FALSE(store.SetDword(kUser, "k", "v", 1));
        EXPECT_FALSE(store.KeyExists(kUser, "k"));
        ASSERT_EQ(said.size(), 1u);
        if (c.line.ends_with("...")) {
            EXPECT_EQ(said[0].rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << said[0];
            EXPECT_TRUE(said[0].ends_with(tail)) << said[0];
            EXPECT_EQ(said[0].find("Line number=0"), std::string::npos) << said[0];
        } else {
            EXPECT_EQ(said[0], c.line);
        }
        // The refused change took the lock beside it, and nothing else.
        auto after = testing_support::FolderTree(dir_.path());
        // The one new entry is the lock file; erase returns 1 only if it was there.
        EXPECT_EQ(after.erase("registry.xml.lock"), 1u);
        EXPECT_EQ(after, before);

        // Mended, it loads without a word; broken again, it is said again.
        std::filesystem::remove_all(Path());
        dir_.WriteFile("registry.xml", "<registry/>");
        // The mended file loads, which clears failedLoad_, so the next failure is told again.
        EXPECT_TRUE(store.SetDword(kUser, "k", "v", 1));
        dir_.WriteFile("registry.xml", "<registry><key");
        EXPECT_NE(store.LoadError(), "");
        // Asked twice, the same failure is told once, so the count is two and not three.
        EXPECT_NE(store.LoadError(), "");
        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[1].rfind(head + Path() + " is malformed: ", 0), 0u) << said[1];
        // Removes the link case's target so the next case starts without it; in the other cases
        // there is nothing to remove.
        std::filesystem::remove(dir_.path() / "elsewhere.xml");
    }
}

// Without a home folder there is no store to write: a save says so.
TEST(FileRegistryStoreNoPathTest, ASaveWithoutAStoreIsSaid) {
    FileRegistryStore store("");
    std::vector<std::string> said;
    store.SetSaveFailureNotice([&said](const std::string& line) { said.push_back(line); });
    EXPECT_FALSE(store.SetDword(kUser, "k", "v", 1));
    // The empty path is refused before any folder is opened, so the line carries no path.
    EXPECT_EQ(said, std::vector<std::string>{"the settings could not be saved: no registry file path (no home folder)"});
}

// Opens the file as another user, so a false answer means that user is refused by the file's mode.
bool ReadableBy(uid_t uid, const std::string& path) {
    return testing_support::OpenAsUser(path, O_RDONLY, uid).Valid();
}

// The store in the user's settings folder, as Registry() keeps it. It holds
// the report mail's password, so it is the user's alone.
class UserSettingsStoreTest : public ::testing::Test {
protected:
    // HOME is set to a folder inside the test's temporary one, so the settings folder is made
    // there.
    UserSettingsStoreTest() {
        // A home as Debian makes it: others may enter and read it.
        std::filesystem::create_directory(Home());
        ::chmod(Home().c_str(), 0755);
        variables_.Set("HOME", Home());
        // Unset, so the settings folder is found under HOME.
        variables_.Set("XDG_CONFIG_HOME", std::nullopt);
    }
    std::string Home() const { return dir_.str() + "home"; }
    std::string Folder() const { return Home() + "/.config/korvex"; }
    std::string File() const { return Folder() + "/registry.xml"; }
    // Placement::UserSettings makes the store check its folder as the settings folder.
    FileRegistryStore Store() const { return FileRegistryStore(File(), FileRegistryStore::Placement::UserSettings); }

    testing_support::TempDir dir_;
    testing_support::ScopedVariables variables_;
};

TEST_F(UserSettingsStoreTest, AFirstSaveWithoutTheSettingsFoldersMakesThemPrivate) {
    FileRegistryStore store = Store();
    EXPECT_EQ(store.LoadError(), "");
    ASSERT_TRUE(store.SetString(kUser, "software\\korvex\\report_mail\\panel", "password", "s3cret"));
    // Both folders the save made are 0700.
    for (const std::string& folder : {Home() + "/.config", Folder()}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(Home()), 0755u) << "the home is not the programs' to change";
    EXPECT_EQ(testing_support::PermissionBits(File()), 0600u);
    EXPECT_EQ(testing_support::PermissionBits(File() + ".lock"), 0600u);
    if (testing_support::CanActAsOtherUser()) {
        EXPECT_FALSE(ReadableBy(testing_support::OtherUser(), File()));
    }
    EXPECT_EQ(Store().GetString(kUser, "software\\korvex\\report_mail\\panel", "password"), "s3cret");
}

// A store an earlier version left readable by all loses the group's and
// others' access at the next save, and so does its folder.
TEST_F(UserSettingsStoreTest, AStoreOthersMayReadIsClosedToThemAtTheNextSave) {
    std::filesystem::create_directories(Folder());
    ::chmod(Folder().c_str(), 0755);
    // Written directly, before any store, and opened to all.
    std::ofstream(File()) << "<registry><key hive=\"CurrentUser\" path=\"m\">"
                             "<value name=\"password\" type=\"string\" data=\"s3cret\"/></key></registry>";
    ::chmod(File().c_str(), 0644);
    FileRegistryStore store = Store();
    ASSERT_TRUE(store.SetDword(kUser, "m", "port", 465));
    EXPECT_EQ(testing_support::PermissionBits(File()), 0600u);
    EXPECT_EQ(testing_support::PermissionBits(Folder()), 0700u);
    // Closing the modes keeps the content: the password set before still reads back.
    EXPECT_EQ(Store().GetString(kUser, "m", "password"), "s3cret");
}

// A settings folder that is not the user's own is neither read nor written;
// the refusal is the load error and goes to the notice.
TEST_F(UserSettingsStoreTest, ARefusedSettingsFolderIsNeitherReadNorWritten) {
    std::filesystem::create_directories(Folder());
    std::ofstream(File()) << "<registry><key hive=\"CurrentUser\" path=\"m\">"
                             "<value name=\"host\" type=\"string\" data=\"planted\"/></key></registry>";
    ::chmod(Folder().c_str(), 0777);
    // The folder was made writable by anyone, so the store refuses it.
    const std::string refusal =
        "the settings folder " + Folder() + " may be written by other users: nothing is written there";
    std::vector<std::string> said;
    FileRegistryStore store = Store();
    store.SetRefusalNotice([&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(store.LoadError(), refusal);
    EXPECT_FALSE(store.GetString(kUser, "m", "host"));
    EXPECT_FALSE(store.SetString(kUser, "m", "host", "mine"));
    // The refusal is told on every refresh that meets it, so there is at least one line, and each
    // is the same.
    EXPECT_FALSE(said.empty());
    for (const std::string& line : said) EXPECT_EQ(line, refusal);
    EXPECT_EQ(testing_support::PermissionBits(Folder()), 0777u);
    // The refused change stopped before taking the lock, so no lock file was made.
    EXPECT_FALSE(std::filesystem::exists(File() + ".lock"));
}

// A store named outright is a secret all the same: made 0600.
TEST_F(FileRegistryStoreTest, AStoreNamedOutrightIsMadePrivateToo) {
    FileRegistryStore store(Path());
    ASSERT_TRUE(store.SetString(kUser, "m", "password", "s3cret"));
    EXPECT_EQ(testing_support::PermissionBits(Path()), 0600u);
    EXPECT_EQ(testing_support::PermissionBits(Path() + ".lock"), 0600u);
}

// The folder of a store named outright is held to the settings folder's rule:
// the user's, writable by no one else. In another user's shared folder, where
// that user planted a store and holds its lock, nothing is read, locked or
// written, and each use says the refusal; a folder of the user's that others
// may write is refused the same way. A fit folder is left as the user made
// it, and an earlier lock that others could open, once its holder let go,
// is replaced by one of the user's alone.
TEST_F(FileRegistryStoreTest, TheFolderOfAStoreNamedOutrightIsTheUsersAlone) {
    const std::string other = std::to_string(testing_support::OtherUser());
    // Each case places a store owned by owner in a folder of mode; refusal is the tail of the
    // expected line, or empty where the folder is fit and the save must work. The first case needs
    // another user, so it runs only where the test can act as one.
    const struct {
        const char* name;
        bool needsRoot;
        uid_t owner;
        mode_t mode;
        std::string refusal;  // "": used
    } cases[] = {
        {"another user's shared folder", true, testing_support::OtherUser(), 01777,
         " belongs to uid " + other + ": nothing is written there"},
        {"the user's folder open to all", false, ::geteuid(), 0777,
         " may be written by other users: nothing is written there"},
        {"the user's folder others may read", false, ::geteuid(), 0755, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        const std::string folder = dir_.str() + "store";
        std::filesystem::remove_all(folder);
        testing_support::PlantedStore planted(folder, c.owner, c.mode,
                                              "<registry><key hive=\"CurrentUser\" path=\"m\"><value name=\"host\" "
                                              "type=\"string\" data=\"planted\"/></key></registry>");
        ASSERT_TRUE(planted.Made()) << "the folder's owner holds the lock";
        const std::string& path = planted.Path();
        const auto before = testing_support::FolderTree(folder);

        FileRegistryStore store(path);
        std::vector<std::string> said;
        store.SetRefusalNotice([&said](const std::string& line) { said.push_back(line); });
        // In a fit folder the user's own program that held the lock let go.
        if (c.refusal.empty()) planted.Release();
        // The save runs on its own thread, so a save caught waiting on the planted lock cannot
        // hang the test.
        std::future<bool> saved =
            std::async(std::launch::async, [&store] { return store.SetString(kUser, "m", "host", "mine"); });
        if (!c.refusal.empty()) {
            const std::string line = "the folder of the settings store " + folder + c.refusal;
            const bool answered = saved.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            // Let go, so that a save caught waiting on their lock ends with the test.
            if (!answered) planted.Release();
            EXPECT_TRUE(answered) << "the save waits on their lock";
            EXPECT_FALSE(saved.get());
            EXPECT_EQ(store.LoadError(), line);
            EXPECT_FALSE(store.GetString(kUser, "m", "host")) << "their store is not read";
            EXPECT_FALSE(said.empty());
            for (const std::string& refusal : said) EXPECT_EQ(refusal, line);
            EXPECT_EQ(testing_support::FolderTree(folder), before);
            // The folder's mode is left as it was, not tightened.
            EXPECT_EQ(testing_support::PermissionBits(folder), c.mode);
            continue;
        }
        const bool answered = saved.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the save waits on a lock no one holds";
        EXPECT_TRUE(saved.get());
        EXPECT_EQ(store.GetString(kUser, "m", "host"), "mine");
        EXPECT_EQ(said, std::vector<std::string>{});
        // The fit folder keeps 0755 though others may read it; only the store and its lock are
        // made 0600.
        EXPECT_EQ(testing_support::PermissionBits(folder), 0755u);
        EXPECT_EQ(testing_support::PermissionBits(path), 0600u);
        EXPECT_EQ(testing_support::PermissionBits(path + ".lock"), 0600u);
    }
}

// The own variable wins over all; then an absolute XDG_CONFIG_HOME with the program's folder and
// file name added; a relative one is passed over for the folder under HOME.
TEST(RegistryPathTest, EnvironmentChoosesTheFile) {
    const struct {
        const char* what;
        std::optional<std::string> own;
        std::optional<std::string> configHome;
        std::string path;
    } cases[] = {
        {"own variable", "/somewhere/reg.xml", "/c", "/somewhere/reg.xml"},
        {"settings folder", std::nullopt, "/c", "/c/korvex/registry.xml"},
        {"relative settings folder ignored", std::nullopt, "c", "/home/tester/.config/korvex/registry.xml"},
        {"home", std::nullopt, std::nullopt, "/home/tester/.config/korvex/registry.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("HOME", "/home/tester");
        variables.Set("KORVEX_REGISTRY", c.own);
        variables.Set("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(DefaultRegistryPath(), c.path);
    }
}

}  // namespace
}  // namespace platform
