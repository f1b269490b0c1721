/*
 * Checks how a desktop entry becomes a browser command line. One half feeds entry text and an
 * address to the parser and compares the argument list; the other looks up an entry's file by name
 * in an ordered list of data directories. The lookup tests use real temporary folders, the parser
 * tests only strings.
 */
#include "platform/browser.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Command = std::vector<std::string>;

TEST(DesktopEntryCommand, CutAtTheFieldCodeWithTheAddressAppended) {
    const std::string address = "http://vorlin.test/";
    // The echo case needs two rounds of unescaping: the entry holds two backslashes before each
    // inner quote, the first round leaves one, and the second turns backslash and quote into a
    // plain quote. %i disappears without ending the command, and %% becomes one percent sign. An
    // empty list means there is no program to run.
    const std::pair<const char*, Command> cases[] = {
        {"[Desktop Entry]\nExec=firefox-esr %u\n", {"firefox-esr", address}},
        {"[Desktop Entry]\nExec=/usr/bin/chromium --new-window %U --extra\n",
         {"/usr/bin/chromium", "--new-window", address}},
        {"[Desktop Entry]\nExec=browser\n", {"browser", address}},  // no field code: whole
        {"[Desktop Entry]\nExec=\"/opt/My Browser/run\" -a %f\n", {"/opt/My Browser/run", "-a", address}},
        {"[Desktop Entry]\nExec=sh -c \"echo \\\\\"hi\\\\\"\" %F\n", {"sh", "-c", "echo \"hi\"", address}},
        {"[Desktop Entry]\nExec=web --icon %i --pct 100%% %u\n", {"web", "--icon", "--pct", "100%", address}},
        {"[Desktop Entry]\r\nName=B\r\nExec = spaced %u\r\n", {"spaced", address}},
        // only the main group counts, and its first Exec
        {"[Desktop Action new]\nExec=wrong %u\n[Desktop Entry]\nExec=right %u\nExec=later\n", {"right", address}},
        {"[Desktop Entry]\nName=No command\n", {}},
        {"[Desktop Entry]\nExec=%u\n", {}},
        {"", {}},
    };
    for (const auto& [entry, expected] : cases) {
        EXPECT_EQ(platform::CommandFromDesktopEntry(entry, address), expected) << entry;
    }
}

TEST(DesktopEntryCommand, FoundInTheFirstDataDirectoryThatHasIt) {
    testing_support::TemporaryFolder first, second;
    std::filesystem::create_directories(first.File("applications"));
    std::filesystem::create_directories(second.File("applications"));
    testing_support::WriteText(second.File("applications/web.desktop"), "[Desktop Entry]\nExec=b %u\n");
    // Text that is no valid entry is enough here, since the lookup goes by the file's name and not
    // its content.
    testing_support::WriteText(second.File("applications/both.desktop"), "x");
    testing_support::WriteText(first.File("applications/both.desktop"), "x");
    const std::vector<std::string> directories = {first.path(), second.path()};

    EXPECT_EQ(platform::FindDesktopEntry("web.desktop", directories), second.File("applications/web.desktop"));
    EXPECT_EQ(platform::FindDesktopEntry("both.desktop", directories), first.File("applications/both.desktop"));
    EXPECT_EQ(platform::FindDesktopEntry("missing.desktop", directories), "");
    EXPECT_EQ(platform::FindDesktopEntry("", directories), "");
    // This path leads to a file that exists in the second folder, so the empty result shows that
    // the name itself is refused.
    EXPECT_EQ(platform::FindDesktopEntry("../applications/web.desktop", directories), "");
}

}  // namespace
