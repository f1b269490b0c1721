#include "platform/filesystem.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using testing_support::TemporaryFolder;

namespace {

TEST(Filesystem, RunDirectoryHoldsThisExecutable) {
    const std::string directory = platform::RunDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(directory + "/imgbatch_tests"));
}

TEST(Filesystem, EnumerationYieldsFilesOnly) {
    TemporaryFolder folder;
    testing_support::WriteText(folder.File("a.png"), "x");
    testing_support::WriteText(folder.File(".hidden.ico"), "x");
    std::filesystem::create_directory(folder.File("sub.png"));
    std::filesystem::create_directory_symlink(folder.File("sub.png"), folder.File("link.png"));
    std::filesystem::create_symlink(folder.File("a.png"), folder.File("filelink.png"));
    std::vector<std::string> names;
    platform::DirectoryEnumeration entries(folder.path());
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.ico", "a.png", "filelink.png"}));
}

TEST(Filesystem, EnumerationOfMissingFolderYieldsNothing) {
    platform::DirectoryEnumeration entries("/nonexistent-folder-for-test");
    EXPECT_EQ(entries.Next(), "");
}

TEST(Filesystem, MappedFileRefusesWhatIsNotARegularFile) {
    TemporaryFolder folder;
    ASSERT_EQ(mkfifo(folder.File("pipe").c_str(), 0600), 0);
    platform::MappedFile file;
    EXPECT_FALSE(file.Open(folder.File("pipe")));  // returns at once instead of blocking
    EXPECT_FALSE(file.Open(folder.path()));
    EXPECT_FALSE(file.Open(folder.File("missing")));
    testing_support::WriteText(folder.File("empty"), "");
    EXPECT_TRUE(file.Open(folder.File("empty")));
    EXPECT_EQ(file.size(), 0u);
}

TEST(Filesystem, AtomicOutputReplacesOnlyOnCommit) {
    TemporaryFolder folder;
    const std::string target = folder.File("out.bmp");
    testing_support::WriteText(target, "old");
    {
        platform::AtomicOutputFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new-but-abandoned", 17));
    }
    EXPECT_EQ(testing_support::ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    {
        platform::AtomicOutputFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(testing_support::ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(Filesystem, AtomicOutputInMissingFolderFails) {
    platform::AtomicOutputFile file;
    EXPECT_FALSE(file.Open("/nonexistent-folder-for-test/out.bmp"));
}

}  // namespace
