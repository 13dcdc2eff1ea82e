#include "commonlib/archive/ZipWriter.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads archives back with the library's own reader.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& path) {
        int error = 0;
        archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    }
    ~ArchiveReader() {
        if (archive_ != nullptr) {
            zip_discard(archive_);
        }
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    bool ok() const { return archive_ != nullptr; }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive_, 0); ++i) {
            names.emplace_back(zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0));
        }
        return names;
    }

    zip_stat_t Stat(const std::string& name) const {
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat(archive_, name.c_str(), 0, &stat), 0) << name;
        return stat;
    }

    // The entry's content, or nothing when it cannot be read whole with that password.
    std::optional<Bytes> Read(const std::string& name, const char* password) const {
        zip_file_t* file = password != nullptr ? zip_fopen_encrypted(archive_, name.c_str(), 0, password)
                                               : zip_fopen(archive_, name.c_str(), 0);
        if (file == nullptr) {
            return std::nullopt;
        }
        Bytes content;
        std::uint8_t chunk[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, chunk, sizeof chunk)) > 0) {
            content.insert(content.end(), chunk, chunk + got);
        }
        zip_fclose(file);
        if (got < 0) {
            return std::nullopt;
        }
        return content;
    }

private:
    zip_t* archive_ = nullptr;
};

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes BinaryBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Runs of zeros between noise, so the data is neither all random nor all alike.
        bytes[i] = (i / 4096) % 3 == 0 ? 0 : static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::uint32_t Add(ZipArchive* archive, const std::string& name, const Bytes& data) {
    return ZipWriter::AddBuffer(archive, data.data(), name, data.size());
}

const char* const kPassword = "47wqtFm3";

class ZipWriterTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir.path() / name).string(); }

    testing_support::TempDir dir;
};

TEST_F(ZipWriterTest, EncryptedEntriesReadBackWithThePassword) {
    const std::map<std::string, Bytes> entries = {
        {"raw.log", TextBytes("frame 1\r\nframe 2\r\n")},
        {"binary.bin", BinaryBytes(1000, 7)},
        {"large.bin", BinaryBytes(3 * 1024 * 1024 + 17, 99)},
        {"one.byte", Bytes{0}},
    };
    const std::string path = PathOf("capture.kxg");
    ZipArchiveHandle archive = ZipWriter::Open(path, std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);
    for (const auto& [name, data] : entries) {
        ASSERT_EQ(Add(archive.get(), name, data), kZipOk) << name;
    }
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);

    ArchiveReader reader(path);
    ASSERT_TRUE(reader.ok());
    // The names are listed without the password.
    std::vector<std::string> names = reader.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"binary.bin", "large.bin", "one.byte", "raw.log"}));
    for (const auto& [name, data] : entries) {
        const zip_stat_t stat = reader.Stat(name);
        EXPECT_EQ(stat.encryption_method, ZIP_EM_TRAD_PKWARE) << name;
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << name;
        EXPECT_EQ(stat.size, data.size()) << name;
        EXPECT_EQ(reader.Read(name, nullptr), std::nullopt) << name;
        EXPECT_EQ(reader.Read(name, "47wqtFm4"), std::nullopt) << name;
        EXPECT_EQ(reader.Read(name, kPassword), data) << name;
    }
    EXPECT_LT(reader.Stat("large.bin").comp_size, reader.Stat("large.bin").size);
}

TEST_F(ZipWriterTest, DefaultPasswordOfTheReaderOpensEntries) {
    const std::string path = PathOf("default.kxg");
    ZipArchiveHandle archive = ZipWriter::Open(path, std::string(kPassword));
    ASSERT_EQ(Add(archive.get(), "a.log", TextBytes("abc")), kZipOk);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);

    int error = 0;
    zip_t* reader = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(zip_set_default_password(reader, kPassword), 0);
    zip_file_t* file = zip_fopen(reader, "a.log", 0);
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(zip_fread(file, text, sizeof text), 3);
    EXPECT_STREQ(text, "abc");
    zip_fclose(file);
    zip_discard(reader);
}

TEST_F(ZipWriterTest, WithoutPasswordEntriesArePlain) {
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const std::string path = PathOf("plain.vsr");
        ZipArchiveHandle archive = ZipWriter::Open(path, password);
        ASSERT_NE(archive, nullptr);
        const Bytes data = BinaryBytes(20000, 3);
        ASSERT_EQ(Add(archive.get(), "dump.bin", data), kZipOk);
        ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);

        ArchiveReader reader(path);
        ASSERT_TRUE(reader.ok());
        EXPECT_EQ(reader.Stat("dump.bin").encryption_method, ZIP_EM_NONE);
        EXPECT_EQ(reader.Read("dump.bin", nullptr), data);
    }
}

TEST_F(ZipWriterTest, NamesUseSlashesAndFitTheNameField) {
    const std::string path = PathOf("names.kxg");
    const std::string longName(70000, 'n');
    ZipArchiveHandle archive = ZipWriter::Open(path, std::nullopt);
    ASSERT_EQ(Add(archive.get(), "log\\rawdata\\K0001.log", TextBytes("x")), kZipOk);
    ASSERT_EQ(Add(archive.get(), longName, TextBytes("y")), kZipOk);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);
    ArchiveReader reader(path);
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"log/rawdata/K0001.log", longName.substr(0, 65535)}));
}

TEST_F(ZipWriterTest, MissingArgumentsLeaveTheArchiveUsable) {
    const std::string path = PathOf("args.kxg");
    ZipArchiveHandle archive = ZipWriter::Open(path, std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    const Bytes data = TextBytes("kept");
    struct Case {
        const char* what;
        ZipArchive* archive;
        const void* data;
        std::string name;
        std::size_t length;
    };
    const Case cases[] = {
        {"no archive", nullptr, data.data(), "a", data.size()},
        {"empty name", archive.get(), data.data(), "", data.size()},
        {"no data", archive.get(), nullptr, "a", data.size()},
        {"zero length", archive.get(), data.data(), "a", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZipWriter::AddBuffer(c.archive, c.data, c.name, c.length), kZipMissingArgument) << c.what;
        EXPECT_EQ(ZipWriter::LastResult(), kZipMissingArgument) << c.what;
    }
    ASSERT_EQ(Add(archive.get(), "a", data), kZipOk);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);

    ArchiveReader reader(path);
    EXPECT_EQ(reader.Names(), std::vector<std::string>{"a"});
    EXPECT_EQ(reader.Read("a", kPassword), data);
}

TEST_F(ZipWriterTest, CreateAndCloseFailures) {
    EXPECT_EQ(ZipWriter::Open(PathOf("missing/capture.kxg"), std::string(kPassword)), nullptr);
    EXPECT_EQ(ZipWriter::LastResult(), kZipCannotCreate);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

    EXPECT_EQ(ZipWriter::Open("", std::nullopt), nullptr);
    EXPECT_EQ(ZipWriter::LastResult(), kZipCannotCreate);
    // A folder in the way.
    std::filesystem::create_directory(dir.path() / "folder.kxg");
    EXPECT_EQ(ZipWriter::Open(PathOf("folder.kxg"), std::nullopt), nullptr);
    EXPECT_EQ(ZipWriter::LastResult(), kZipCannotCreate);

    EXPECT_EQ(ZipWriter::Close(nullptr), kZipMissingArgument);
    EXPECT_EQ(ZipWriter::LastResult(), kZipMissingArgument);
}

TEST_F(ZipWriterTest, WriteFailureOnCloseIsReported) {
    const std::filesystem::path folder = dir.path() / "vanishing";
    std::filesystem::create_directory(folder);
    ZipArchiveHandle archive = ZipWriter::Open((folder / "capture.kxg").string(), std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(Add(archive.get(), "raw.log", BinaryBytes(5000, 1)), kZipOk);
    std::filesystem::remove_all(folder);

    const std::uint32_t code = ZipWriter::Close(std::move(archive));
    EXPECT_NE(code, kZipOk);
    EXPECT_EQ(code, kZipWriteFailed);
    EXPECT_EQ(ZipWriter::LastResult(), kZipWriteFailed);
}

TEST_F(ZipWriterTest, DuplicateNameIsRefusedAndTheArchiveGoesOn) {
    const std::string path = PathOf("dup.vsr");
    ZipArchiveHandle archive = ZipWriter::Open(path, std::nullopt);
    ASSERT_EQ(Add(archive.get(), "same.txt", TextBytes("first")), kZipOk);
    EXPECT_EQ(Add(archive.get(), "same.txt", TextBytes("second")), kZipWriteFailed);
    EXPECT_EQ(Add(archive.get(), "other.txt", TextBytes("third")), kZipOk);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);

    ArchiveReader reader(path);
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"same.txt", "other.txt"}));
    EXPECT_EQ(reader.Read("same.txt", nullptr), TextBytes("first"));
}

TEST_F(ZipWriterTest, ExistingFileIsReplacedAndAnEmptyArchiveIsStillWritten) {
    const std::string path = PathOf("old.kxg");
    dir.WriteFile("old.kxg", "not an archive at all");
    ZipArchiveHandle archive = ZipWriter::Open(path, std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);

    ArchiveReader empty(path);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.Names().empty());
    EXPECT_EQ(std::filesystem::file_size(path), 22u);

    archive = ZipWriter::Open(path, std::string(kPassword));
    ASSERT_EQ(Add(archive.get(), "new.log", TextBytes("new")), kZipOk);
    ASSERT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);
    ArchiveReader replaced(path);
    EXPECT_EQ(replaced.Names(), std::vector<std::string>{"new.log"});
}

TEST_F(ZipWriterTest, LastResultIsKeptPerThread) {
    ZipArchiveHandle archive = ZipWriter::Open(PathOf("mine.kxg"), std::nullopt);
    ASSERT_NE(archive, nullptr);
    std::uint32_t otherThread = kZipOk;
    std::thread([&] {
        ZipWriter::Open(PathOf("missing/other.kxg"), std::nullopt);
        otherThread = ZipWriter::LastResult();
    }).join();
    EXPECT_EQ(otherThread, kZipCannotCreate);
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);
    EXPECT_EQ(ZipWriter::Close(std::move(archive)), kZipOk);
}

}  // namespace
}  // namespace KX_MT_Service
