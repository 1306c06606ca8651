// The programs' command lines: help, version, and a clear refusal of anything
// else, before any settings are read or any peer is contacted.
#include "childprocess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace PharoluxTest;

namespace {

struct Case
{
    const char* program;
    std::vector<std::string> arguments;
    int status;
    const char* out; // a text standard output holds
    const char* err; // a text standard error holds
};

TEST(CommandLine, HelpVersionAndMisuse)
{
    const std::string daemon = PHAROLUX_BIN_DIR "/pharolux-daemon";
    const std::string config = PHAROLUX_BIN_DIR "/pharolux-config";
    const std::vector<Case> cases = {
        {"daemon", {"--version"}, 0, "pharolux-daemon " PHAROLUX_VERSION "\n", ""},
        {"daemon", {"--help"}, 0, "Usage: ", ""},
        {"daemon", {"-h"}, 0, "--check", ""},
        {"daemon", {"--bogus"}, 2, "", "Usage: "},
        {"daemon", {"--version", "--help"}, 2, "", "Usage: "},
        {"daemon", {"version"}, 2, "", "Usage: "},
        {"config", {"--version"}, 0, "pharolux-config " PHAROLUX_VERSION "\n", ""},
        {"config", {"--help"}, 0, "Usage: ", ""},
        {"config", {"--bogus"}, 2, "", "Unknown option 'bogus'"},
        {"config", {"file.ini"}, 2, "", "Usage: "},
    };
    ChildProcess::Options options;
    // No window and no settings file may be needed for any of these.
    options.setEnvironment["QT_QPA_PLATFORM"] = "offscreen";
    options.setEnvironment["PHAROLUXCONFIG"] = "/nonexistent/pharolux.ini";
    for (const Case& c : cases) {
        std::vector<std::string> argv{std::string(c.program) == "daemon" ? daemon : config};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.program + (" " + (c.arguments.empty() ? std::string() : c.arguments.front())));
        const ChildProcess::Outcome outcome = ChildProcess::run(argv, options, std::chrono::seconds(30));
        ASSERT_TRUE(outcome.status != -1 && WIFEXITED(outcome.status)) << outcome.err;
        EXPECT_EQ(WEXITSTATUS(outcome.status), c.status) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        if (c.status == 2) {
            EXPECT_EQ(outcome.out, "");
        }
    }
}

} // namespace
