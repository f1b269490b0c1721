/*
 * Runs the file services against the real file system: the tests lay out folders, links, pipes and
 * files, mostly in a TemporaryFolder that is removed with them, call the platform code and look at
 * what it returns and at what is on the disk afterwards. Objects that hold something until they
 * are destroyed, such as an output file not yet committed, get a block of their own, so that the
 * checks after it see the state the destructor left.
 */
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
    // Stops the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(directory + "/imgbatch_tests"));
}

// Where converted files go: the program's folder while it can be written,
// else a folder of the program's own in the user's pictures folder, made
// when missing.
TEST(Filesystem, OutputDirectoryRule) {
    TemporaryFolder root;
    const std::string home = root.File("home");
    std::filesystem::create_directories(home + "/图片");
    std::filesystem::create_directories(root.File("portable"));
    std::filesystem::create_directories(root.File("installed"));
    // Replaces the whole mode, so the write bit goes: the folder can still be entered and listed,
    // but takes no new file from an ordinary user.
    std::filesystem::permissions(root.File("installed"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        const char* situation;
        std::string program;
        std::string picturesAnswer;
        std::string expected;
    };
    // The rows share one tree and run in order: the read-only row has imgbatch made under 图片, and
    // later rows expecting that folder find it there already. "Bilder/" must not lead to a doubled
    // separator.
    const Case cases[] = {
        {"writable program folder", root.File("portable"), home + "/图片", root.File("portable")},
        {"read-only program folder", root.File("installed"), home + "/图片", home + "/图片/imgbatch"},
        {"no pictures folder set (xdg-user-dir gives home)", root.File("installed"), home, home + "/Pictures/imgbatch"},
        {"xdg-user-dir not there", root.File("installed"), "", home + "/Pictures/imgbatch"},
        {"pictures folder missing", root.File("installed"), home + "/Bilder/", home + "/Bilder/imgbatch"},
        {"program folder gone", root.File("gone"), home + "/图片", home + "/图片/imgbatch"},
        // The superuser may write into /usr/bin, but the package's folder takes no pictures.
        {"installed under /usr/bin", "/usr/bin", home + "/图片", home + "/图片/imgbatch"},
        {"installed under /usr/local/bin/", "/usr/local/bin/", home + "/图片", home + "/图片/imgbatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(platform::ChooseOutputDirectory(c.program, c.picturesAnswer, home), c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    }
    // Gives the write bit back before root goes out of scope and its tree is removed.
    std::filesystem::permissions(root.File("installed"), std::filesystem::perms::owner_all);
}

// Built in the build tree, which the user writes: the program's own folder.
TEST(Filesystem, OutputDirectoryOfTheBuildIsTheRunDirectory) {
    EXPECT_EQ(platform::OutputDirectory(), platform::RunDirectory());
}

TEST(Filesystem, EnumerationYieldsFilesOnly) {
    TemporaryFolder folder;
    testing_support::WriteText(folder.File("a.png"), "x");
    testing_support::WriteText(folder.File(".hidden.ico"), "x");
    std::filesystem::create_directory(folder.File("sub.png"));
    // A link counts as what it points to: this one leads to a folder and is left out, while
    // filelink.png leads to a file and is listed.
    std::filesystem::create_directory_symlink(folder.File("sub.png"), folder.File("link.png"));
    std::filesystem::create_symlink(folder.File("a.png"), folder.File("filelink.png"));
    std::vector<std::string> names;
    platform::DirectoryEnumeration entries(folder.path());
    // An empty name marks the end, which no real entry can be mistaken for.
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.ico", "a.png", "filelink.png"}));
}

// A folder that cannot be opened looks like an empty one: the first Next() already gives the end
// mark.
TEST(Filesystem, EnumerationOfMissingFolderYieldsNothing) {
    platform::DirectoryEnumeration entries("/nonexistent-folder-for-test");
    EXPECT_EQ(entries.Next(), "");
}

TEST(Filesystem, MappedFileRefusesWhatIsNotARegularFile) {
    TemporaryFolder folder;
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(folder.File("pipe").c_str(), 0600), 0);
    platform::MappedFile file;
    EXPECT_FALSE(file.Open(folder.File("pipe")));  // returns at once instead of blocking
    EXPECT_FALSE(file.Open(folder.path()));
    EXPECT_FALSE(file.Open(folder.File("missing")));
    // mmap refuses a length of zero, so an empty file is a case of its own: it opens, with size 0.
    testing_support::WriteText(folder.File("empty"), "");
    EXPECT_TRUE(file.Open(folder.File("empty")));
    EXPECT_EQ(file.size(), 0u);
}

// Files read one after another through one reused buffer (and those past
// its limit mapped) each give exactly their own bytes; what is not a regular
// file is refused as without a buffer, and leaves the buffer free.
TEST(Filesystem, MappedFileThroughAReadBufferGivesEachFileItsOwnBytes) {
    TemporaryFolder folder;
    ASSERT_EQ(mkfifo(folder.File("pipe").c_str(), 0600), 0);
    platform::ReadBuffer buffer;
    platform::MappedFile file;
    EXPECT_FALSE(file.Open(folder.File("pipe"), &buffer));
    EXPECT_FALSE(file.Open(folder.path(), &buffer));
    constexpr size_t kMost = platform::ReadBuffer::kMostBytes;
    // Sizes go up and down so that a short file follows a long one (10 after 300000), and kMost
    // and kMost + 1 stand on either side of the buffer's limit. No Close comes between, so each
    // Open also has to replace what the one before held.
    const size_t sizes[] = {300000, 10, 0, 65536, 65537, kMost, kMost + 1, 1, 3 * kMost};
    uint8_t seed = 1;
    for (const size_t size : sizes) {
        std::vector<uint8_t> bytes(size);
        // The seed shifts every position: the first file begins 1, 8, 15 and the second 2, 9, 16,
        // so bytes left over from an earlier file cannot pass for the right ones.
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed);
        const std::string path = folder.File("f" + std::to_string(seed));
        testing_support::WriteBytes(path, bytes);
        ASSERT_TRUE(file.Open(path, &buffer)) << size;
        ASSERT_EQ(file.size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.data())) << size << " bytes";
        ++seed;
    }
    file.Close();
    // Every file gave the buffer back.
    EXPECT_NE(buffer.Borrow(10), nullptr);
}

TEST(Filesystem, AtomicOutputReplacesOnlyOnCommit) {
    TemporaryFolder folder;
    const std::string target = folder.File("out.bmp");
    testing_support::WriteText(target, "old");
    {
        // Leaves the block without Commit, so the destructor has to drop the new bytes before the
        // target is read.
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

// Open does not make the missing folder, unlike ChooseOutputDirectory.
TEST(Filesystem, AtomicOutputInMissingFolderFails) {
    platform::AtomicOutputFile file;
    EXPECT_FALSE(file.Open("/nonexistent-folder-for-test/out.bmp"));
}

}  // namespace
