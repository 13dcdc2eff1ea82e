/*
 * Checks PackageRecord both ways: a record formatted and then parsed again keeps its folder and
 * its sections, and Parse turns down every malformed text and every folder that leaves the
 * repository.
 */
#include "platform/driverstore/PackageRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(PackageRecord, ReadsWhatItWrites) {
    // The folder is the bare repository folder name; Format puts the repository path in front of
    // it.
    const PackageRecord record{"a.inf_29844888", {"Install", "Install.Services"}};
    const std::string text = record.Format();
    EXPECT_EQ(text,
              "package system/DriverStore/FileRepository/a.inf_29844888\n"
              "section Install\nsection Install.Services\n");
    const auto read = PackageRecord::Parse(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->folder, record.folder);
    EXPECT_EQ(read->sections, record.sections);
}

TEST(PackageRecord, RefusesMalformedRecordsAndFoldersOutsideTheRepository) {
    // The cases are: an empty text, a package line with no final newline, a section with no
    // package line, an empty folder, "..", ".", a climb out through "..", a name that only begins
    // like the repository, an absolute path elsewhere, an empty section name and an unknown line.
    for (const std::string text : {"", "package system/DriverStore/FileRepository/a.inf_1", "section Install\n",
                                   "package system/DriverStore/FileRepository/\n",
                                   "package system/DriverStore/FileRepository/..\n",
                                   "package system/DriverStore/FileRepository/.\n",
                                   "package system/DriverStore/FileRepository/a/../../x\n",
                                   "package system/DriverStore/FileRepositoryX\n", "package /etc\n",
                                   "package system/DriverStore/FileRepository/a\nsection \n",
                                   "package system/DriverStore/FileRepository/a\nother line\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(PackageRecord::Parse(text));
    }
}

}  // namespace
}  // namespace platform
