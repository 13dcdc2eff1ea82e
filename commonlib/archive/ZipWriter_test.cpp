/*
 * Tests ZipWriter by reading what it writes with libzip's own reader. The tests cover encrypted
 * and plain entries, compression, name cleaning and truncation, refused arguments and duplicate
 * names, an archive with no entries, and per-thread result codes. Each test builds an archive with
 * Open and Add, turns it into bytes with Closed, then inspects the bytes through ArchiveReader or
 * direct libzip calls.
 */
#include "commonlib/archive/ZipWriter.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>


namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads archives back with the library's own reader.
class ArchiveReader {
public:
    // bytes_ is set before the body runs. The buffer source is made with freep 0, so it only
    // borrows that copy, which must outlive archive_.
    explicit ArchiveReader(const std::string& bytes) : bytes_(bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
        if (source != nullptr) {
            // ZIP_CHECKCONS asks for consistency checks on open, so a malformed archive makes ok()
            // false instead of passing quietly.
            archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            // A failed open leaves the source with the caller, so it is freed here; on success the
            // archive owns it.
            if (archive_ == nullptr) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ArchiveReader() {
        if (archive_ != nullptr) {
            // Closes without writing anything back, since the archive was opened read-only.
            zip_discard(archive_);
        }
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    bool ok() const { return archive_ != nullptr; }

    // Lists entries in archive order; tests that need a set sort the result first.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive_, 0); ++i) {
            names.emplace_back(zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0));
        }
        return names;
    }

    // A failed stat is reported as a test failure naming the entry, and a zero-initialised stat is
    // returned.
    zip_stat_t Stat(const std::string& name) const {
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat(archive_, name.c_str(), 0, &stat), 0) << name;
        return stat;
    }

    // The entry's content, or nothing when it cannot be read whole with that password.
    std::optional<Bytes> Read(const std::string& name, const char* password) const {
        // Without a password an encrypted entry cannot be opened, so Read(name, nullptr) gives
        // nothing for encrypted entries.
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
        // A negative last read means a decryption or data error. A wrong password can surface here
        // rather than at open, and either way gives nothing.
        if (got < 0) {
            return std::nullopt;
        }
        return content;
    }

private:
    // A copy of the caller's bytes that the borrowed buffer source reads from.
    const std::string bytes_;
    zip_t* archive_ = nullptr;
};

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic test data from a linear congruential step, keeping the top byte of the state.
// Blocks of 4096 bytes whose index is a multiple of 3 are zero: bytes 0..4095 and 12288..16383 are
// zero, and byte 5000 is noise.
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

// Shortens calls to AddBuffer for a byte vector, passing its size as the length.
std::uint32_t Add(ZipArchive* archive, const std::string& name, const Bytes& data) {
    return ZipWriter::AddBuffer(archive, data.data(), name, data.size());
}

// The password the encrypted tests write with.
const char* const kPassword = "47wqtFm3";

// The archive's bytes, its close expected to succeed.
std::string Closed(ZipArchiveHandle archive) {
    std::string bytes;
    EXPECT_EQ(ZipWriter::Close(std::move(archive), bytes), kZipOk);
    return bytes;
}

TEST(ZipWriterTest, EncryptedEntriesReadBackWithThePassword) {
    // Entries from 1 byte to 3 MiB + 17 bytes, covering a tiny entry and one larger than a single
    // read chunk of ArchiveReader.
    const std::map<std::string, Bytes> entries = {
        {"raw.log", TextBytes("frame 1\r\nframe 2\r\n")},
        {"binary.bin", BinaryBytes(1000, 7)},
        {"large.bin", BinaryBytes(3 * 1024 * 1024 + 17, 99)},
        {"one.byte", Bytes{0}},
    };
    ZipArchiveHandle archive = ZipWriter::Open(std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);
    for (const auto& [name, data] : entries) {
        ASSERT_EQ(Add(archive.get(), name, data), kZipOk) << name;
    }
    const std::string bytes = Closed(std::move(archive));
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);

    ArchiveReader reader(bytes);
    ASSERT_TRUE(reader.ok());
    // The names are listed without the password.
    std::vector<std::string> names = reader.Names();
    std::sort(names.begin(), names.end());
    // Sorted, because std::map iteration fixes the add order but this test checks only which names
    // exist.
    EXPECT_EQ(names, (std::vector<std::string>{"binary.bin", "large.bin", "one.byte", "raw.log"}));
    for (const auto& [name, data] : entries) {
        const zip_stat_t stat = reader.Stat(name);
        EXPECT_EQ(stat.encryption_method, ZIP_EM_TRAD_PKWARE) << name;
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << name;
        EXPECT_EQ(stat.size, data.size()) << name;
        // Each entry must refuse no password and a different password, and give its exact bytes
        // back only with the right one.
        EXPECT_EQ(reader.Read(name, nullptr), std::nullopt) << name;
        EXPECT_EQ(reader.Read(name, "47wqtFm4"), std::nullopt) << name;
        EXPECT_EQ(reader.Read(name, kPassword), data) << name;
    }
    // The zero runs in BinaryBytes make large.bin compressible, so the compressed size must be
    // smaller.
    EXPECT_LT(reader.Stat("large.bin").comp_size, reader.Stat("large.bin").size);
}

TEST(ZipWriterTest, DefaultPasswordOfTheReaderOpensEntries) {
    ZipArchiveHandle archive = ZipWriter::Open(std::string(kPassword));
    ASSERT_EQ(Add(archive.get(), "a.log", TextBytes("abc")), kZipOk);
    const std::string bytes = Closed(std::move(archive));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    ASSERT_NE(source, nullptr);
    zip_t* reader = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    ASSERT_NE(reader, nullptr);
    // Checks the other way of decrypting: a default password set on the archive lets plain
    // zip_fopen read the entries.
    ASSERT_EQ(zip_set_default_password(reader, kPassword), 0);
    zip_file_t* file = zip_fopen(reader, "a.log", 0);
    ASSERT_NE(file, nullptr);
    // Zero-filled and larger than the 3 bytes read, so the text stays terminated for EXPECT_STREQ.
    char text[8] = {};
    EXPECT_EQ(zip_fread(file, text, sizeof text), 3);
    EXPECT_STREQ(text, "abc");
    zip_fclose(file);
    zip_discard(reader);
}

TEST(ZipWriterTest, WithoutPasswordEntriesArePlain) {
    // Both no password and an empty one must give unencrypted entries.
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ZipArchiveHandle archive = ZipWriter::Open(password);
        ASSERT_NE(archive, nullptr);
        const Bytes data = BinaryBytes(20000, 3);
        ASSERT_EQ(Add(archive.get(), "dump.bin", data), kZipOk);

        ArchiveReader reader(Closed(std::move(archive)));
        ASSERT_TRUE(reader.ok());
        EXPECT_EQ(reader.Stat("dump.bin").encryption_method, ZIP_EM_NONE);
        EXPECT_EQ(reader.Read("dump.bin", nullptr), data);
    }
}

TEST(ZipWriterTest, NamesUseSlashesAndFitTheNameField) {
    // 70000 bytes, past the 65535-byte name limit, so the stored name must be its first 65535
    // bytes.
    const std::string longName(70000, 'n');
    ZipArchiveHandle archive = ZipWriter::Open(std::nullopt);
    ASSERT_EQ(Add(archive.get(), "log\\rawdata\\K0001.log", TextBytes("x")), kZipOk);
    ASSERT_EQ(Add(archive.get(), longName, TextBytes("y")), kZipOk);
    ArchiveReader reader(Closed(std::move(archive)));
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"log/rawdata/K0001.log", longName.substr(0, 65535)}));
}

TEST(ZipWriterTest, MissingArgumentsLeaveTheArchiveUsable) {
    ZipArchiveHandle archive = ZipWriter::Open(std::string(kPassword));
    ASSERT_NE(archive, nullptr);
    const Bytes data = TextBytes("kept");
    struct Case {
        const char* what;
        ZipArchive* archive;
        const void* data;
        std::string name;
        std::size_t length;
    };
    // Each case misses exactly one argument. None may add an entry, so the final archive holds
    // only the "a" added afterward.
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

    ArchiveReader reader(Closed(std::move(archive)));
    EXPECT_EQ(reader.Names(), std::vector<std::string>{"a"});
    // The archive was opened with kPassword, so the surviving entry reads back only with it.
    EXPECT_EQ(reader.Read("a", kPassword), data);
}

TEST(ZipWriterTest, ClosingNoArchiveIsAMissingArgument) {
    // Pre-filled to show that Close clears the output even when it refuses.
    std::string bytes = "left over";
    EXPECT_EQ(ZipWriter::Close(nullptr, bytes), kZipMissingArgument);
    EXPECT_EQ(ZipWriter::LastResult(), kZipMissingArgument);
    EXPECT_EQ(bytes, "");
}

TEST(ZipWriterTest, DuplicateNameIsRefusedAndTheArchiveGoesOn) {
    ZipArchiveHandle archive = ZipWriter::Open(std::nullopt);
    ASSERT_EQ(Add(archive.get(), "same.txt", TextBytes("first")), kZipOk);
    // The second add with the same name is refused with kZipWriteFailed. The later add still
    // succeeds and the first content is kept.
    EXPECT_EQ(Add(archive.get(), "same.txt", TextBytes("second")), kZipWriteFailed);
    EXPECT_EQ(Add(archive.get(), "other.txt", TextBytes("third")), kZipOk);

    ArchiveReader reader(Closed(std::move(archive)));
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"same.txt", "other.txt"}));
    EXPECT_EQ(reader.Read("same.txt", nullptr), TextBytes("first"));
}

TEST(ZipWriterTest, AnArchiveWithoutEntriesIsStillWhole) {
    // Closing right after Open takes the no-entries path, which gives the 22-byte record even when
    // a password was set.
    const std::string bytes = Closed(ZipWriter::Open(std::string(kPassword)));
    EXPECT_EQ(bytes.size(), 22u);
    ArchiveReader empty(bytes);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.Names().empty());
}

TEST(ZipWriterTest, LastResultIsKeptPerThread) {
    ZipArchiveHandle archive = ZipWriter::Open(std::nullopt);
    ASSERT_NE(archive, nullptr);
    std::uint32_t otherThread = kZipOk;
    // The other thread's refused call sets only that thread's slot, so this thread still sees
    // kZipOk from its Open.
    std::thread([&] {
        ZipWriter::AddBuffer(nullptr, "x", "x", 1);
        otherThread = ZipWriter::LastResult();
    }).join();
    EXPECT_EQ(otherThread, kZipMissingArgument);
    EXPECT_EQ(ZipWriter::LastResult(), kZipOk);
    Closed(std::move(archive));
}

}  // namespace
}  // namespace KX_MT_Service
