// The dialog worked end to end in a child process per case: the settings
// store is one per process, and the file it writes is what counts.
#include "childprocess.h"
#include "ports.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace PharoluxTest;

namespace {

// Ends in a newline so that group + "Key=value\n" is the complete text of a one-key settings file,
// which some tests compare byte for byte.
const std::string group = "[ActiveMQConnectivity]\n";

// Adds the parsed report to the exit status and output of the child, so a test can check single
// fields and still print the raw text when a check fails.
struct Outcome : ChildProcess::Outcome
{
    // The tests read this with at(), which throws on a key the host did not report, so a missing
    // field fails the test instead of passing as empty.
    std::map<std::string, std::string> shown;
};

// Each test gets a new fixture and so its own directory tree. Within one test, repeated host()
// calls work on the same tree, and a later run sees the file an earlier one wrote.
class ConfigScreenHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime directory has to belong to the user alone, hence 0700; Qt complains about
        // one with wider permissions.
        mkdir(dir.file("runtime").c_str(), 0700);
        // Only the path is set. Neither etc nor the file exists until prepare() or the dialog
        // creates them, and the tests that begin without a file depend on that.
        settings = dir.file("etc/pharolux.ini");
    }

    // Runs the dialog host with the steps; `configVariable` false leaves
    // PHAROLUXCONFIG unset and puts HOME in the temporary directory.
    Outcome host(const std::vector<std::string>& steps, bool configVariable = true,
                 const std::map<std::string, std::string>& environment = {})
    {
        // Each step word is an element of its own, so a value with a space such as "pass word!"
        // stays in one piece without quoting.
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/configscreenhost"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ChildProcess::Options options;
        // Qt's offscreen platform needs no display server, so these cases run without X.
        options.setEnvironment["QT_QPA_PLATFORM"] = "offscreen";
        options.setEnvironment["XDG_RUNTIME_DIR"] = dir.file("runtime");
        // Deliberately a different place from home/.config, so a test that finds the file under
        // HOME also shows that this variable did not decide the location.
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        options.setEnvironment["HOME"] = dir.file("home");
        if (configVariable)
            options.setEnvironment["PHAROLUXCONFIG"] = settings;
        else
            options.unsetEnvironment.push_back("PHAROLUXCONFIG");
        // Applied last, so an entry from the caller replaces a value set above under the same
        // name.
        for (const auto& variable : environment)
            options.setEnvironment[variable.first] = variable.second;
        Outcome run{ChildProcess::run(argv, options, std::chrono::seconds(150)), {}};
        run.shown = keyValueLines(run.out);
        return run;
    }

    // The ASSERT returns from this helper only, not from the test that called it. After a hang the
    // failure is recorded and the caller's remaining checks still run.
    static void expectExitedZero(const Outcome& run)
    {
        ASSERT_NE(run.status, -1) << "dialog still open";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.err;
    }

    // A settings file already there, with the given text.
    void prepare(const std::string& content)
    {
        // The directory must be there before the file can be written into it.
        mkdir(dir.file("etc").c_str(), 0755);
        TempDir::writeFile(settings, content);
    }

    // True for a directory as well as a file, which the checks on etc use. A stat that fails for
    // whatever reason counts as absent.
    static bool exists(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0;
    }

    // The mask drops the file type and keeps the permission bits: a regular file with st_mode
    // 0100600 gives 0600. A missing file gives 0, so a comparison with 0600 fails for it too.
    static mode_t modeOf(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    TempDir dir;
    std::string settings;
};

TEST_F(ConfigScreenHostTest, OkFromNoFileWritesOnlyTheChangeOwnerOnly)
{
    const Outcome run = host({"type", "DesktopNotificationTimeout", "60", "click", "ok"});
    expectExitedZero(run);
    ASSERT_TRUE(exists(settings)) << "no file (or directory) created";
    // The whole file is compared, so a default written out for an untouched field would fail here.
    EXPECT_EQ(TempDir::readFile(settings), group + "DesktopNotificationTimeout=60\n");
    EXPECT_EQ(modeOf(settings), mode_t(0600));
}

// Zero is the default of this timeout, so typing it must drop the key rather than store
// "DesktopNotificationTimeout=0".
TEST_F(ConfigScreenHostTest, ApplyBackToDefaultRemovesTheLineAndKeepsTheRest)
{
    prepare("[Other]\nKeep=1\n\n" + group +
                                     "DesktopNotificationTimeout=60\nEMailNotificationServerName=smtp.example.org\n");
    // Starts readable by everyone, so the 0600 expected below can only come from the save
    // tightening the mode.
    chmod(settings.c_str(), 0644);

    // Apply writes while the dialog stays open; the Cancel after it writes nothing.
    const Outcome run = host({"show", "type", "DesktopNotificationTimeout", "0", "click", "apply", "show",
                          "type", "EMailNotificationServerName", "", "click", "cancel"});
    expectExitedZero(run);
    // The framework may reorder groups; what matters is what each holds.
    const std::string written = TempDir::readFile(settings);
    // The header directly followed by the server name shows two things: the timeout line between
    // them is gone, and the name emptied after Apply was not stored.
    EXPECT_NE(written.find(group + "EMailNotificationServerName=smtp.example.org\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[Other]\nKeep=1\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("DesktopNotificationTimeout"), std::string::npos) << written;
    EXPECT_EQ(modeOf(settings), mode_t(0600));
    EXPECT_EQ(run.shown.count("DesktopNotificationTimeout"), 1u);
    // The second "show" (after Apply) wins in the map.
    EXPECT_EQ(run.shown.at("DesktopNotificationTimeout"), "Notification disabled");
    // The last "show" runs after Apply and before the server name is edited, when no change is
    // pending.
    EXPECT_EQ(run.shown.at("apply"), "0");
}

TEST_F(ConfigScreenHostTest, FieldsShowTheFile)
{
    // DesktopNotificationTimeout and EMailNotificationClientName are left out on purpose, to see
    // what an absent key looks like. The e-mail timeout of 5000 lies above the limit.
    prepare(group +
                                     "ActiveMQURI=failover:(tcp://broker.example.org:61616)\n"
                                     "ActiveMQPassword=secret\n"
                                     "LaboratoryNotificationTimeout=45\n"
                                     "EMailNotificationTimeout=5000\n"
                                     "EMailNotificationTo=M\xc3\xbcller@example.org\n"
                                     "EMailNotificationServerPort=2525\n"
                                     "EMailNotificationServerSecurity=TLS\n"
                                     "EMailNotificationServerUsername=operator\n"
                                     "EMailNotificationServerPassword=mail secret\n");
    const Outcome run = host({"show", "click", "cancel"});
    expectExitedZero(run);
    EXPECT_EQ(run.shown.at("ActiveMQURI"), "failover:(tcp://broker.example.org:61616)");
    EXPECT_EQ(run.shown.at("ActiveMQPassword"), "secret");
    EXPECT_EQ(run.shown.at("LaboratoryNotificationTimeout"), "45 seconds");
    // Absent from the file, so the field shows the default 0, which is displayed as words and not
    // as "0 seconds".
    EXPECT_EQ(run.shown.at("DesktopNotificationTimeout"), "Notification disabled");
    // The file says 5000; the field shows the limit of 3600 instead.
    EXPECT_EQ(run.shown.at("EMailNotificationTimeout"), "3600 seconds");
    // The bytes c3 bc are the UTF-8 form of ü and must come back unchanged from the file through
    // the dialog to the output.
    EXPECT_EQ(run.shown.at("EMailNotificationTo"), "M\xc3\xbcller@example.org");
    EXPECT_EQ(run.shown.at("EMailNotificationServerPort"), "2525");
    EXPECT_EQ(run.shown.at("EMailNotificationServerSecurity"), "TLS");
    EXPECT_EQ(run.shown.at("EMailNotificationServerUsername"), "operator");
    EXPECT_EQ(run.shown.at("EMailNotificationServerPassword"), "mail secret");
    EXPECT_EQ(run.shown.at("EMailNotificationClientName"), "");
}

// The transport settings as an operator sets them: the security picked from
// its list, the rest typed; stored by name, the file private.
TEST_F(ConfigScreenHostTest, TransportSettingsAreStored)
{
    const Outcome run = host({"choose", "EMailNotificationServerSecurity", "STARTTLS",
                              "type", "EMailNotificationServerUsername", "operator",
                              "type", "EMailNotificationServerPassword", "pass word!",
                              "type", "EMailNotificationCACertificates", "/etc/pharolux/site-ca.pem",
                              "type", "EMailNotificationClientName", "alarms.example.org",
                              "type", "EMailNotificationTo", "a@example.org, b@example.org",
                              "show", "click", "ok"});
    expectExitedZero(run);
    EXPECT_EQ(run.shown.at("EMailNotificationServerSecurity"), "STARTTLS");
    const std::string written = TempDir::readFile(settings);
    // Each line is searched for separately, so their order does not matter. The key, the value and
    // the newline must match exactly, so quotes around the space or the comma list would fail.
    for (const char* line : {"EMailNotificationServerSecurity=STARTTLS\n", "EMailNotificationServerUsername=operator\n",
                             "EMailNotificationServerPassword=pass word!\n",
                             "EMailNotificationCACertificates=/etc/pharolux/site-ca.pem\n",
                             "EMailNotificationClientName=alarms.example.org\n",
                             "EMailNotificationTo=a@example.org, b@example.org\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    EXPECT_EQ(modeOf(settings), mode_t(0600));

    // Back to plain SMTP removes the line again.
    const Outcome back = host({"choose", "EMailNotificationServerSecurity", "None (plain SMTP)", "click", "ok"});
    expectExitedZero(back);
    // Searches for the bare key, so a line left behind with an empty or "None" value would fail as
    // well.
    EXPECT_EQ(TempDir::readFile(settings).find("EMailNotificationServerSecurity"), std::string::npos);
}

TEST_F(ConfigScreenHostTest, TimeoutAboveTheLimitIsStoredAsTheLimit)
{
    prepare(group + "EMailNotificationTimeout=5000\n");
    const Outcome run = host({"type", "ActiveMQTopicName", "ALARM", "click", "ok"});
    expectExitedZero(run);
    // Only the topic was typed, yet the timeout the user never touched is rewritten from 5000 to
    // 3600 in the same save.
    EXPECT_EQ(TempDir::readFile(settings), group + "ActiveMQTopicName=ALARM\nEMailNotificationTimeout=3600\n");
}

TEST_F(ConfigScreenHostTest, ClosingWithoutSavingWritesNothing)
{
    // The first case presses OK with nothing changed: even that must not create a file.
    const std::vector<std::vector<std::string>> cases = {
        {"click", "ok"},
        {"click", "cancel"},
        {"escape"},
        {"type", "DesktopNotificationTimeout", "60", "click", "cancel"},
        {"type", "ActiveMQPassword", "secret", "escape"},
    };
    // The cases share one directory, so a case that creates etc makes the ones after it fail too;
    // look at the first failure.
    for (const auto& steps : cases) {
        // The label is the last step only, so the two "cancel" cases carry the same one, as do the
        // two "escape" cases.
        SCOPED_TRACE(steps.back());
        const Outcome run = host(steps);
        expectExitedZero(run);
        EXPECT_FALSE(exists(dir.file("etc"))) << "settings directory or file created";
    }
}

TEST_F(ConfigScreenHostTest, WithoutTheVariableTheFileUnderHomeIsEdited)
{
    // The false drops PHAROLUXCONFIG. Nothing has created home or .config beforehand, so the
    // dialog has to make the directories as well.
    const Outcome run = host({"type", "ActiveMQTopicName", "ALARM", "click", "ok"}, false);
    expectExitedZero(run);
    const std::string underHome = dir.file("home/.config/pharolux.ini");
    EXPECT_EQ(TempDir::readFile(underHome), group + "ActiveMQTopicName=ALARM\n");
    EXPECT_EQ(modeOf(underHome), mode_t(0600));
    EXPECT_FALSE(exists(settings));
}

// The daemon from the build tree, as an installed dialog finds the installed one.
std::map<std::string, std::string> withTheDaemon()
{
    // getenv returns null when PATH is unset, and building a string from null is undefined, hence
    // the fallback below.
    const char* path = std::getenv("PATH");
    // The build directory comes first because a PATH search takes the first match, ahead of a
    // daemon installed on the system.
    return {{"PATH", std::string(PHAROLUX_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin")}};
}

// The check button runs the real daemon's check (pharolux-daemon --check) on
// the values shown, unsaved: a broker that answers is OK, an SMTP server that
// is not there is named as the failure.
TEST_F(ConfigScreenHostTest, CheckTriesTheValuesShownWithARealBroker)
{
    // Kept as text because it is typed into the field and later searched for in the e-mail
    // verdict.
    const std::string deadPort = std::to_string(freePort());
    const Outcome run = host({"type", "ActiveMQURI", SharedBroker::tcpUri(),
                              "type", "ActiveMQTopicName", SharedBroker::uniqueName("ALARM"),
                              "type", "EMailNotificationTimeout", "60",
                              "type", "EMailNotificationServerName", "127.0.0.1",
                              "type", "EMailNotificationServerPort", deadPort,
                              "type", "EMailNotificationFrom", "pharolux@example.org",
                              "type", "EMailNotificationTo", "oncall@example.org",
                              "check", "waitcheck", "100", "showcheck", "click", "cancel"},
                             true, withTheDaemon());
    expectExitedZero(run);
    const std::string brokerVerdict = run.shown.at("check.Broker");
    // rfind with position 0 looks at the start only: it returns 0 when the text begins with "OK"
    // and npos otherwise.
    EXPECT_EQ(brokerVerdict.rfind("OK", 0), 0u) << run.out << run.err;
    const std::string mail = run.shown.at("check.E-mail");
    EXPECT_EQ(mail.rfind("FAILED", 0), 0u) << mail;
    EXPECT_NE(mail.find(deadPort), std::string::npos) << mail;
    // No relay device was typed, so this part is reported as off and not as a failure.
    EXPECT_EQ(run.shown.at("check.Flash light").rfind("off", 0), 0u) << run.out;
    EXPECT_EQ(run.shown.at("check.running"), "0");
    EXPECT_NE(run.shown.at("check.status").find("Some parts failed"), std::string::npos) << run.out;

    // The values went through a private file that is gone; nothing was saved.
    const std::string checked = run.shown.at("check.settings");
    // Must be checked before the file is looked for: stat on an empty path fails, so exists()
    // would be false without proving anything.
    EXPECT_FALSE(checked.empty()) << run.out;
    EXPECT_NE(checked, settings);
    EXPECT_FALSE(exists(checked));
    EXPECT_FALSE(exists(settings));
}

// A check that waits for a broker that does not answer leaves the dialog
// working (its seconds count up), and the button cancels it at once.
TEST_F(ConfigScreenHostTest, CancelEndsACheckThatWaitsForTheBroker)
{
    // The failover transport keeps retrying a refused connection, so the check is still waiting
    // when it is cancelled; a plain tcp URI would fail at once.
    const std::string uri = "failover:(tcp://127.0.0.1:" + std::to_string(freePort()) + ")";
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = host({"type", "ActiveMQURI", uri, "type", "ActiveMQTopicName", "ALARM",
                              "check", "wait", "2500", "showcheck",
                              "check", "waitcheck", "10", "showcheck", "click", "cancel"},
                             true, withTheDaemon());
    expectExitedZero(run);
    // Covers the whole child run, start-up and the deliberate wait included, so it is a generous
    // bound that still catches a cancel that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The first report, while the check runs.
    const std::string during = run.out.substr(0, run.out.find("check.settings="));
    EXPECT_NE(during.find("check.running=1"), std::string::npos) << run.out;
    const std::string counting = "check.status=Checking … ";
    const std::size_t status = during.find(counting);
    // An ASSERT because the position is used as an offset into the text just below; npos there
    // would read outside the string.
    ASSERT_NE(status, std::string::npos) << run.out;
    // atoi stops at the first character that is not a digit, so a text after the number does no
    // harm. size() counts bytes, as find() does, so the three-byte "…" is skipped correctly.
    EXPECT_GE(std::atoi(during.c_str() + status + counting.size()), 2) << run.out;
    EXPECT_NE(during.find("check.Broker=waiting"), std::string::npos) << run.out;
    // The last one, after the cancel.
    EXPECT_EQ(run.shown.at("check.running"), "0");
    // Read from the second report, where the cancelled check leaves its own message and the broker
    // returns to "not checked" instead of showing a failure.
    EXPECT_EQ(run.shown.at("check.status"), "Check cancelled.");
    EXPECT_EQ(run.shown.at("check.Broker"), "not checked");
    EXPECT_FALSE(exists(settings));
}

// Warnings are for the operator only: a value the daemon would refuse is
// saved as typed (the relay may be plugged in later).
TEST_F(ConfigScreenHostTest, ValuesWithWarningsAreSavedAsTyped)
{
    // The recipient has no "@" and the device is one the test does not provide; neither may block
    // OK or be altered on the way to the file.
    const Outcome run = host({"type", "FlashLightRelaisDeviceNode", "/dev/ttyUSB9",
                              "type", "EMailNotificationTo", "oncall", "click", "ok"});
    expectExitedZero(run);
    const std::string written = TempDir::readFile(settings);
    EXPECT_NE(written.find("FlashLightRelaisDeviceNode=/dev/ttyUSB9\n"), std::string::npos) << written;
    EXPECT_NE(written.find("EMailNotificationTo=oncall\n"), std::string::npos) << written;
}

} // namespace
