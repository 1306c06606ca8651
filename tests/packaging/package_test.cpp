// The Debian package as an operator gets it: made by CPack from the install
// rules, its contents and dependencies, lintian's verdict, and an install on
// this machine after which the installed daemon answers.
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PharoluxTest;

namespace {

// Builds the Debian package once, then lets each case examine that one file with the system's
// packaging tools. The suite set-up leaves the package's path and a failure text in static
// members, and SetUp turns a non-empty failure text into a failure of the case about to run. Three
// cases only read the package, while the last one installs it on the running machine, needs root
// for that and purges it if it was not installed before. Every external command goes through
// run(), whose Result holds the exit code, or -1 without a normal exit, and the combined output.
struct Result
{
    int status;
    std::string out;
};

// Standard error is appended to standard output, so the exact comparisons below, such as the one
// with "pharolux\n", also fail when a tool adds a warning.
Result run(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(300))
{
    ChildProcess::Options options;
    // apt and dpkg must not stop to ask.
    options.setEnvironment["DEBIAN_FRONTEND"] = "noninteractive";
    const ChildProcess::Outcome outcome = ChildProcess::run(argv, options, timeout);
    const int status = outcome.status != -1 && WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
    return {status, outcome.out + outcome.err};
}

bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// GoogleTest creates a new fixture object for each case, so what the cases share has to be static.
class DebianPackage : public ::testing::Test
{
protected:
    // Made once for all the cases; a failure here fails each of them.
    static void SetUpTestSuite()
    {
        output = std::make_unique<TempDir>();
        const Result made = run({PHAROLUX_CPACK_COMMAND, "--config", PHAROLUX_BINARY_DIR "/CPackConfig.cmake", "-B",
                                 output->path()});
        // The name must be the one CPack gives the file: version 1.2 on amd64 would make
        // pharolux_1.2_amd64.deb. The access check below catches a different name even when cpack
        // exits with 0.
        deb = output->file("pharolux_" PHAROLUX_VERSION "_" + architecture() + ".deb");
        if (made.status != 0 || access(deb.c_str(), R_OK) != 0)
            failure = "cpack did not make " + deb + ":\n" + made.out;
    }
    static void TearDownTestSuite() { output.reset(); }

    // A fatal failure here keeps the case's body from running, so no case works on a package that
    // was not made.
    void SetUp() override { ASSERT_EQ(failure, ""); }

    // The line end that dpkg prints must go, as the result becomes part of a file name: "amd64\n"
    // becomes "amd64". Testing for empty first keeps back() off an empty string.
    static std::string architecture()
    {
        std::string arch = run({"/usr/bin/dpkg", "--print-architecture"}).out;
        while (!arch.empty() && (arch.back() == '\n' || arch.back() == '\r'))
            arch.pop_back();
        return arch;
    }

    static std::unique_ptr<TempDir> output;
    static std::string deb;
    static std::string failure;
};

std::unique_ptr<TempDir> DebianPackage::output;
std::string DebianPackage::deb;
std::string DebianPackage::failure;

TEST_F(DebianPackage, HoldsProgramsUnitDesktopEntryManPagesAndDocumentation)
{
    const Result contents = run({"/usr/bin/dpkg-deb", "--contents", deb});
    ASSERT_EQ(contents.status, 0) << contents.out;
    for (const char* path : {"./usr/bin/pharolux-daemon", "./usr/bin/pharolux-config", "./usr/bin/pharolux-publish",
                             "./usr/bin/pharolux-console",
                             "./usr/lib/systemd/user/pharolux-daemon.service",
                             "./usr/share/applications/pharolux-config.desktop",
                             "./usr/share/applications/pharolux-console.desktop",
                             "./etc/xdg/autostart/pharolux-console.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/pharolux-console.svg",
                             "./usr/share/man/man1/pharolux-daemon.1.gz", "./usr/share/man/man1/pharolux-config.1.gz",
                             "./usr/share/man/man1/pharolux-publish.1.gz", "./usr/share/man/man1/pharolux-console.1.gz",
                             "./usr/share/dbus-1/interfaces/org.pharolux.Daemon1.xml",
                             "./usr/share/doc/pharolux/pharolux-sample.ini", "./usr/share/doc/pharolux/copyright",
                             "./usr/share/doc/pharolux/changelog.gz"}) {
        // The path stands last on its line, so the space and the line end around it rule out
        // longer names. A symbolic link would not match either, since its line ends with the
        // target.
        EXPECT_NE(contents.out.find(" " + std::string(path) + "\n"), std::string::npos) << path << "\n" << contents.out;
    }
    // Everything under /usr but the console's autostart entry, owned by root.
    std::size_t lines = 0;
    // Takes the listing line by line: for "ab\ncd\n", end is 2 and then 5, giving "ab" and "cd",
    // and the search from 6 finds nothing and ends the loop.
    for (std::size_t start = 0, end; (end = contents.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = contents.out.substr(start, end - start);
        ++lines;
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        EXPECT_TRUE(line.find(" ./usr/") != std::string::npos || line.find(" ./etc/") != std::string::npos) << line;
        // Directories are listed with a trailing slash and may pass, so ./etc/xdg/ is fine but a
        // second file under ./etc/ is not.
        if (line.find(" ./etc/") != std::string::npos && line.back() != '/') {
            EXPECT_NE(line.find(" ./etc/xdg/autostart/pharolux-console.desktop"), std::string::npos) << line;
        }
    }
    // Keeps the loop from passing on a listing with hardly any lines to check.
    EXPECT_GT(lines, 9u);
    // The autostart entry is a configuration file: a local change survives an upgrade.
    const std::string control = output->file("control");
    ASSERT_EQ(run({"/usr/bin/dpkg-deb", "--control", deb, control}).status, 0);
    // Comparing the whole file means that any further configuration file fails here too.
    EXPECT_EQ(TempDir::readFile(control + "/conffiles"), "/etc/xdg/autostart/pharolux-console.desktop\n");
}

TEST_F(DebianPackage, DependenciesComeFromTheBinaries)
{
    const Result depends = run({"/usr/bin/dpkg-deb", "--field", deb, "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.out;
    // These are searched as substrings, so a name may go on with a version: "libboost-thread" also
    // matches "libboost-thread1.74.0".
    for (const char* library : {"libc6", "libqt5core5a", "libqt5network5", "libqt5widgets5", "libkf5configcore5",
                                "libkf5configwidgets5", "libnotify4", "libboost-thread", "zlib1g",
                                "libssl3", "libkf5notifications5", "libphonon4qt5-4", "libqt5dbus5"}) {
        EXPECT_NE(depends.out.find(library), std::string::npos) << library << " missing from: " << depends.out;
    }
    EXPECT_EQ(run({"/usr/bin/dpkg-deb", "--field", deb, "Package"}).out, "pharolux\n");
    EXPECT_EQ(run({"/usr/bin/dpkg-deb", "--field", deb, "Version"}).out, PHAROLUX_VERSION "\n");
}

TEST_F(DebianPackage, LintianFindsNoError)
{
    const Result verdict = run({"/usr/bin/lintian", "--no-tag-display-limit", deb}, std::chrono::seconds(300));
    EXPECT_EQ(verdict.status, 0) << verdict.out;
    // The line end put in front lets an error on the very first line count, and "E: " in the
    // middle of a line does not. Warnings, which start with "W: ", do not match.
    EXPECT_EQ(("\n" + verdict.out).find("\nE: "), std::string::npos) << verdict.out;
}

TEST_F(DebianPackage, InstallsWithAptAndTheInstalledDaemonAnswers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root";
    // Has to be asked before apt runs. A package removed with its configuration files left behind
    // has another status, and an unknown one gives an error text, so both count as not installed.
    const bool installedBefore = run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "pharolux"}).out == "install ok installed";
    const Result installed = run({"/usr/bin/apt-get", "install", "-y", "--no-install-recommends", deb}, std::chrono::seconds(500));
    ASSERT_EQ(installed.status, 0) << installed.out;

    // The checks from here on are EXPECTs, because a failing ASSERT would leave the body before
    // the purge at the end.
    const Result version = run({"/usr/bin/pharolux-daemon", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pharolux-daemon " PHAROLUX_VERSION "\n");
    const Result publish = run({"/usr/bin/pharolux-publish", "--version"});
    EXPECT_EQ(publish.status, 0);
    EXPECT_EQ(publish.out, "pharolux-publish " PHAROLUX_VERSION "\n");
    const Result console = run({"/usr/bin/pharolux-console", "--version"});
    EXPECT_EQ(console.status, 0);
    EXPECT_EQ(console.out, "pharolux-console " PHAROLUX_VERSION "\n");
    const Result unit = run({"/usr/bin/dpkg", "-L", "pharolux"});
    EXPECT_TRUE(hasLine(unit.out, "/usr/lib/systemd/user/pharolux-daemon.service")) << unit.out;
    const std::string unitText = TempDir::readFile("/usr/lib/systemd/user/pharolux-daemon.service");
    // The unit must name the final place under /usr, not a directory used while packaging.
    EXPECT_TRUE(hasLine(unitText, "ExecStart=/usr/bin/pharolux-daemon")) << unitText;

    // Leave the machine as it was.
    if (!installedBefore) {
        // --purge also deletes the autostart entry, which --remove would leave in /etc as a
        // configuration file.
        const Result removed = run({"/usr/bin/dpkg", "--purge", "pharolux"});
        EXPECT_EQ(removed.status, 0) << removed.out;
    }
}

} // namespace
