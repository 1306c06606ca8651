// `cmake --install` into a temporary prefix: the programs, the desktop
// entries, the console's autostart entry and icon, and the systemd user unit,
// with the installed paths filled in.
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PharoluxTest;

namespace {

// Installs the built tree into a temporary prefix, then checks what arrived there by reading it
// back. The install has to succeed first, because the later checks look under that prefix. Files
// that carry paths are compared by whole lines built from the prefix of this run, and two system
// validators join in where they are present. run() gives the exit code, or -1 when the program did
// not exit normally, and hands back standard output followed by standard error as one text.
int run(const std::vector<std::string>& argv, std::string* errors = nullptr)
{
    const ChildProcess::Outcome outcome = ChildProcess::run(argv, {}, std::chrono::seconds(120));
    if (errors)
        *errors = outcome.out + outcome.err;
    return outcome.status != -1 && WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
}

// A missing file and one without execute permission both give false, so this also tells whether an
// optional tool is there.
bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The added line ends make only a whole line match, the first and the last included:
// "Exec=/p/bin/x" is not found in a text whose line reads "Exec=/p/bin/x --autostart".
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(Install, ProgramsDesktopEntryAndUserUnit)
{
    TempDir prefix;
    std::string output;
    // --prefix overrides the configured prefix at install time, so a path fixed when the tree was
    // configured shows up below as a wrong Exec or ExecStart line.
    ASSERT_EQ(run({PHAROLUX_CMAKE_COMMAND, "--install", PHAROLUX_BINARY_DIR, "--prefix", prefix.path()}, &output), 0)
        << output;

    EXPECT_TRUE(executable(prefix.file("bin/pharolux-daemon")));
    EXPECT_TRUE(executable(prefix.file("bin/pharolux-config")));
    EXPECT_TRUE(executable(prefix.file("bin/pharolux-publish")));
    EXPECT_TRUE(executable(prefix.file("bin/pharolux-console")));
    EXPECT_TRUE(access(prefix.file("share/man/man1/pharolux-publish.1.gz").c_str(), R_OK) == 0);
    EXPECT_TRUE(access(prefix.file("share/man/man1/pharolux-console.1.gz").c_str(), R_OK) == 0);
    EXPECT_EQ(TempDir::readFile(prefix.file("share/icons/hicolor/scalable/apps/pharolux-console.svg")),
              TempDir::readFile(PHAROLUX_SOURCE_DIR "/console/icons/pharolux-console.svg"));
    // The daemon's D-Bus interface, as it answers it.
    EXPECT_EQ(TempDir::readFile(prefix.file("share/dbus-1/interfaces/org.pharolux.Daemon1.xml")),
              TempDir::readFile(PHAROLUX_SOURCE_DIR "/daemon/org.pharolux.Daemon1.xml"));

    const std::string desktop = TempDir::readFile(prefix.file("share/applications/pharolux-config.desktop"));
    EXPECT_TRUE(hasLine(desktop, "[Desktop Entry]")) << desktop;
    EXPECT_TRUE(hasLine(desktop, "Exec=" + prefix.file("bin/pharolux-config"))) << desktop;
    EXPECT_TRUE(hasLine(desktop, "Icon=preferences-system")) << desktop;

    const std::string console = TempDir::readFile(prefix.file("share/applications/pharolux-console.desktop"));
    EXPECT_TRUE(hasLine(console, "Exec=" + prefix.file("bin/pharolux-console"))) << console;
    EXPECT_TRUE(hasLine(console, "Icon=pharolux-console")) << console;
    // Beside the prefix: only a system's /usr puts it under /etc/xdg.
    const std::string autostart = TempDir::readFile(prefix.file("etc/xdg/autostart/pharolux-console.desktop"));
    EXPECT_TRUE(hasLine(autostart, "Exec=" + prefix.file("bin/pharolux-console") + " --autostart")) << autostart;
    EXPECT_TRUE(hasLine(autostart, "NoDisplay=true")) << autostart;
    if (executable("/usr/bin/desktop-file-validate")) {
        for (const std::string& entry : {prefix.file("share/applications/pharolux-console.desktop"),
                                         prefix.file("share/applications/pharolux-config.desktop"),
                                         prefix.file("etc/xdg/autostart/pharolux-console.desktop")}) {
            std::string verdict;
            EXPECT_EQ(run({"/usr/bin/desktop-file-validate", entry}, &verdict), 0) << entry << ": " << verdict;
            // The validator can print warnings and hints and still exit with 0, so silence is
            // required as well.
            EXPECT_EQ(verdict, "") << entry;
        }
    }

    const std::string unitPath = prefix.file("lib/systemd/user/pharolux-daemon.service");
    const std::string unit = TempDir::readFile(unitPath);
    EXPECT_TRUE(hasLine(unit, "ExecStart=" + prefix.file("bin/pharolux-daemon"))) << unit;
    // A stop signals the daemon alone, with SIGTERM, and waits for its orderly stop.
    EXPECT_TRUE(hasLine(unit, "KillMode=mixed")) << unit;
    EXPECT_TRUE(hasLine(unit, "KillSignal=SIGTERM")) << unit;
    EXPECT_TRUE(hasLine(unit, "WantedBy=default.target")) << unit;
    // Ready once subscribed; restarted when a thread hangs.
    EXPECT_TRUE(hasLine(unit, "Type=notify")) << unit;
    EXPECT_TRUE(hasLine(unit, "WatchdogSec=60")) << unit;
    // The two literals join into one string, so the unit must hold all of it on one line. The
    // thresholds are in bytes: 33554432 is 32 MiB, 67108864 is 64 MiB.
    EXPECT_TRUE(hasLine(unit, "Environment=GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:"
                              "glibc.malloc.trim_threshold=67108864"))
        << unit;

    if (executable("/usr/bin/systemd-analyze")) {
        std::string verdict;
        // verify also looks for the program that ExecStart names, so it needs the installed tree
        // and not just the unit.
        EXPECT_EQ(run({"/usr/bin/systemd-analyze", "verify", unitPath}, &verdict), 0) << verdict;
        EXPECT_EQ(verdict, "");
    }
}

} // namespace
