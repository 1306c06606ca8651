/*
 * Checks how the settings are found, read, changed and written by running a small probe program as
 * a child process and comparing the key and value lines it prints, and the INI file it leaves
 * behind, with what is expected. Each run gets its own environment and a temporary directory. The
 * probe carries out its commands in the order given, so "set", "write" and "dump" in one call
 * share the settings in memory. Between two runs only the file on disk carries anything over,
 * which is why reading back what was written takes a second run.
 */
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

using namespace PharoluxTest;

namespace {

// What the child returned, along with its output parsed into a map. The map holds one value for
// each key, so a run that dumps twice has to be judged by the raw output as well.
struct ProbeResult : ChildProcess::Outcome
{
    std::map<std::string, std::string> values;
};

// Runs the probe with a private XDG directory, so no real user file is touched.
ProbeResult probe(const TempDir& dir, const std::vector<std::string>& commands,
                  std::optional<std::string> configVariable, std::optional<std::string> home = std::nullopt)
{
    std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/settingsprobe"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    ChildProcess::Options options;
    options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
    // No value and an empty string are different cases: the first removes the variable from the
    // child's environment, the second sets it to nothing. Removing it explicitly keeps a value in
    // the environment of whoever runs the tests from reaching the probe.
    if (configVariable)
        options.setEnvironment["PHAROLUXCONFIG"] = *configVariable;
    else
        options.unsetEnvironment.push_back("PHAROLUXCONFIG");
    if (home)
        options.setEnvironment["HOME"] = *home;
    else
        options.unsetEnvironment.push_back("HOME");
    // The first initializer fills the base class with the outcome of the run, the second leaves
    // the map empty until the output has been parsed.
    ProbeResult result{ChildProcess::run(argv, options, std::chrono::seconds(30)), {}};
    result.values = keyValueLines(result.out);
    return result;
}

ProbeResult probeFile(const TempDir& dir, const std::string& file, const std::vector<std::string>& commands)
{
    return probe(dir, commands, file, dir.path());
}

// Returns the permission bits, with the setuid, setgid and sticky bits included, so an extra bit
// fails the comparison with 0600. A file that cannot be examined gives 0, which fails it too.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The complete output of "dump" for an empty configuration. Tests compare whole maps with it, so a
// setting added to the dump must be added here with its default, or those tests fail.
const std::map<std::string, std::string> defaults = {
    {"ActiveMQURI", "failover:(tcp://localhost:61616)"},
    {"ActiveMQUsername", ""},
    {"ActiveMQPassword", ""},
    {"ActiveMQTopicName", ""},
    // ssl:// brokers: the system's CAs
    {"ActiveMQCACertificates", ""},
    {"LaboratoryNotificationTimeout", "0"},
    {"DesktopNotificationTimeout", "0"},
    {"EMailNotificationTimeout", "0"},
    {"EMailNotificationFrom", ""},
    {"EMailNotificationTo", ""},
    {"EMailNotificationServerName", ""},
    {"EMailNotificationServerPort", "0"},
    {"FlashLightRelaisDeviceNode", ""},
    // E-mail transport: plain SMTP without login
    {"EMailNotificationServerSecurity", "0"},
    {"EMailNotificationServerUsername", ""},
    {"EMailNotificationServerPassword", ""},
    {"EMailNotificationCACertificates", ""},
    {"EMailNotificationClientName", ""},
    // Durable subscription: off
    {"ActiveMQClientID", ""},
    {"ActiveMQSubscriptionName", ""},
    // Alert policy: no blindness alert, no reminders, no all-clear
    {"BlindnessAlertTimeout", "0"},
    {"ReminderInterval", "0"},
    {"AllClearEMail", "false"},
    // The operator's console: plays the clip, does not start with the session
    {"ConsoleAlarmClip", "true"},
    {"ConsoleAutostart", "false"},
};

} // namespace

TEST(AlarmConfiguration, DefaultsWithoutAFile)
{
    TempDir dir;
    ProbeResult result = probeFile(dir, dir.file("missing/pharolux.ini"), {"dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.values, defaults);
    EXPECT_FALSE(std::ifstream(dir.file("missing/pharolux.ini")).good()) << "reading must not create the file";
}

TEST(AlarmConfiguration, ReadsOnlyItsOwnGroup)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    // The same key stands before any group, in a foreign group and in the program's own group;
    // only the 60 of the last may count. The blanks around ALARM are trimmed, and the unknown key
    // must not turn up in the dump.
    TempDir::writeFile(file,
                       "DesktopNotificationTimeout=11\n"
                       "[Other]\nDesktopNotificationTimeout=22\nEMailNotificationTimeout=33\n"
                       "[ActiveMQConnectivity]\nDesktopNotificationTimeout=60\nLaboratoryNotificationTimeout=abc\n"
                       "ActiveMQTopicName = ALARM \nUnknownKey=1\n");
    ProbeResult result = probeFile(dir, file, {"dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto expected = defaults;
    expected["DesktopNotificationTimeout"] = "60";
    expected["ActiveMQTopicName"] = "ALARM";
    // Not a decimal number: the default.
    expected["LaboratoryNotificationTimeout"] = "0";
    EXPECT_EQ(result.values, expected);
}

TEST(AlarmConfiguration, LocationFromTheEnvironment)
{
    struct Case
    {
        std::optional<std::string> configVariable;
        std::optional<std::string> home;
        std::string expected;
    };
    // The variable is taken literally whenever it is set: a tilde is not expanded, and even an
    // empty value does not fall back to the home directory. Without it the path is built from
    // HOME. An empty HOME gives a path from the root, while a missing one leaves a literal tilde.
    const Case cases[] = {
        {std::string("/tmp/test.ini"), std::string("/home/op"), "/tmp/test.ini"},
        {std::string("~/test.ini"), std::string("/home/op"), "~/test.ini"},
        {std::string(""), std::string("/home/op"), ""},
        {std::nullopt, std::string("/home/op"), "/home/op/.config/pharolux.ini"},
        {std::nullopt, std::string(""), "/.config/pharolux.ini"},
        {std::nullopt, std::nullopt, "~/.config/pharolux.ini"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ProbeResult result = probe(dir, {"location"}, c.configVariable, c.home);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.values["location"], c.expected)
            << "PHAROLUXCONFIG=" << c.configVariable.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
    }
}

TEST(AlarmConfiguration, SetterIsInMemoryUntilWritten)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    ProbeResult result = probeFile(dir, file, {"set", "ActiveMQTopicName", "ALARM", "dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.values["ActiveMQTopicName"], "ALARM");
    EXPECT_FALSE(std::ifstream(file).good());
}

TEST(AlarmConfiguration, WritingKeepsOnlyValuesThatDifferFromDefaults)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    TempDir::writeFile(file, "[Other]\nKeep=1\n[ActiveMQConnectivity]\nDesktopNotificationTimeout=60\n"
                             "EMailNotificationTimeout=30\n");
    // Setting a value back to its default of 0 has to remove its line. The 30 was not touched in
    // this run but differs from its default, so it stays, as does the group of another program.
    ProbeResult result = probeFile(dir, file, {"set", "DesktopNotificationTimeout", "0", "set", "ActiveMQPassword",
                                               "secret", "write"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string content = TempDir::readFile(file);
    EXPECT_EQ(content.find("DesktopNotificationTimeout"), std::string::npos) << content;
    EXPECT_NE(content.find("EMailNotificationTimeout=30"), std::string::npos) << content;
    EXPECT_NE(content.find("ActiveMQPassword=secret"), std::string::npos) << content;
    EXPECT_NE(content.find("[Other]\nKeep=1"), std::string::npos) << content;
}

TEST(AlarmConfiguration, TheConsoleSettingsAreWrittenOnlyWhereTheyDifferFromTheirDefaults)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    ProbeResult result = probeFile(dir, file, {"set", "ConsoleAlarmClip", "false", "set", "ConsoleAutostart", "true",
                                               "write", "dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.values["ConsoleAlarmClip"], "false");
    EXPECT_EQ(result.values["ConsoleAutostart"], "true");
    const std::string content = TempDir::readFile(file);
    EXPECT_NE(content.find("ConsoleAlarmClip=false"), std::string::npos) << content;
    EXPECT_NE(content.find("ConsoleAutostart=true"), std::string::npos) << content;

    // A new process reads the two lines written above and sets both back to their defaults. No key
    // with "Console" in its name may remain, which shows that writing also removes lines already
    // in the file.
    result = probeFile(dir, file, {"set", "ConsoleAlarmClip", "true", "set", "ConsoleAutostart", "false", "write"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(TempDir::readFile(file).find("Console"), std::string::npos) << TempDir::readFile(file);
}

TEST(AlarmConfiguration, EveryWriteLeavesTheFileOwnerOnly)
{
    TempDir dir;
    // A new file in a directory that does not exist yet.
    const std::string fresh = dir.file("new/dir/pharolux.ini");
    // Writing has to create both missing directories on the way, and the new file must be 0600
    // whatever the umask of the test run is.
    ASSERT_EQ(probeFile(dir, fresh, {"set", "ActiveMQPassword", "secret", "write"}).status, 0);
    EXPECT_EQ(modeOf(fresh), 0600u);

    // An existing world-readable file, written through the store and through the skeleton.
    const std::string open = dir.file("open.ini");
    TempDir::writeFile(open, "[ActiveMQConnectivity]\nActiveMQTopicName=A\n");
    // Set explicitly, since the umask decides the mode of a newly written file. The write has to
    // narrow the mode of a file that exists already, not just choose one for new files.
    chmod(open.c_str(), 0644);
    ASSERT_EQ(probeFile(dir, open, {"set", "ActiveMQPassword", "secret", "write"}).status, 0);
    EXPECT_EQ(modeOf(open), 0600u);

    const std::string viaDialog = dir.file("dialog.ini");
    TempDir::writeFile(viaDialog, "[ActiveMQConnectivity]\nActiveMQTopicName=A\n");
    chmod(viaDialog.c_str(), 0664);
    ASSERT_EQ(probeFile(dir, viaDialog, {"skelsave", "DesktopNotificationTimeout", "60"}).status, 0);
    EXPECT_EQ(modeOf(viaDialog), 0600u);
    EXPECT_NE(TempDir::readFile(viaDialog).find("DesktopNotificationTimeout=60"), std::string::npos);

    // Nothing to write: no file appears.
    const std::string untouched = dir.file("untouched.ini");
    // 0 is the default of this setting, so there is no line to write.
    ASSERT_EQ(probeFile(dir, untouched, {"set", "DesktopNotificationTimeout", "0", "write"}).status, 0);
    EXPECT_FALSE(std::ifstream(untouched).good());
}

TEST(AlarmConfiguration, NonAsciiTextRoundTrip)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    // The escapes are the UTF-8 bytes of two umlauts. A hex escape takes in every hex digit that
    // follows it, so this spelling works only because the next letters, r and l, are not hex
    // digits.
    const std::string address = "j\xc3\xbcrgen.m\xc3\xbcller@example.org";
    ASSERT_EQ(probeFile(dir, file, {"set", "EMailNotificationFrom", address, "write"}).status, 0);
    // The bytes stand in the file as they are, not as escape sequences.
    EXPECT_NE(TempDir::readFile(file).find("EMailNotificationFrom=" + address), std::string::npos);
    ProbeResult result = probeFile(dir, file, {"dump"});
    EXPECT_EQ(result.values["EMailNotificationFrom"], address);
}

TEST(AlarmConfiguration, ReReadDropsUnwrittenChangesAndClampsThePort)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    TempDir::writeFile(file, "[ActiveMQConnectivity]\nEMailNotificationServerPort=70000\nActiveMQTopicName=A\n");
    // B is never written, so reading the file again has to bring back A.
    ProbeResult result = probeFile(dir, file, {"dump", "set", "ActiveMQTopicName", "B", "reread", "dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.values["ActiveMQTopicName"], "A");
    EXPECT_EQ(result.values["EMailNotificationServerPort"], "65535");
    // Both dumps must show the clamped port. A single match would mean that 70000 was limited in
    // one of the two loads only.
    EXPECT_EQ(countOccurrences(result.out, "EMailNotificationServerPort=65535"), 2)
        << "an out-of-range port is clamped from the first load on";
}

// The connection security is stored by name; names are read in any case,
// anything unknown is the default.
TEST(AlarmConfiguration, EMailTransportSettings)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    struct Case
    {
        const char* stored;
        const char* read;
    };
    // The file holds names while the dump and the "set" command use the numbers 0, 1 and 2. An
    // unknown name reads as 0, the same as None.
    const Case cases[] = {{"None", "0"}, {"STARTTLS", "1"}, {"TLS", "2"}, {"starttls", "1"}, {"tls", "2"}, {"bogus", "0"}};
    for (const Case& c : cases) {
        TempDir::writeFile(file, std::string("[ActiveMQConnectivity]\nEMailNotificationServerSecurity=") + c.stored + "\n");
        ProbeResult result = probeFile(dir, file, {"dump"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.values["EMailNotificationServerSecurity"], c.read) << c.stored;
    }

    // A value this run does not set, with a comma and a blank in it. It has to come through the
    // rewrite unchanged, without quotes and without being split into a list.
    TempDir::writeFile(file, "[ActiveMQConnectivity]\nEMailNotificationTo=a@example.org, b@example.org\n");
    chmod(file.c_str(), 0644);
    ProbeResult written = probeFile(dir, file, {"set", "EMailNotificationServerSecurity", "1",
                                                "set", "EMailNotificationServerUsername", "operator",
                                                "set", "EMailNotificationServerPassword", "p\xc3\xa4ss word",
                                                "set", "EMailNotificationCACertificates", "/etc/pharolux/site-ca.pem",
                                                "set", "EMailNotificationClientName", "alarms.example.org", "write"});
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string content = TempDir::readFile(file);
    // The line break at the end of each string makes sure that the value ends there and nothing
    // was added to it. The security was set as 1 but is stored by its name.
    for (const char* line : {"EMailNotificationServerSecurity=STARTTLS\n", "EMailNotificationServerUsername=operator\n",
                             "EMailNotificationServerPassword=p\xc3\xa4ss word\n",
                             "EMailNotificationCACertificates=/etc/pharolux/site-ca.pem\n",
                             "EMailNotificationClientName=alarms.example.org\n",
                             "EMailNotificationTo=a@example.org, b@example.org\n"})
        EXPECT_NE(content.find(line), std::string::npos) << line << content;
    EXPECT_EQ(modeOf(file), 0600u) << "the file holds a password";

    ProbeResult reread = probeFile(dir, file, {"dump"});
    EXPECT_EQ(reread.values["EMailNotificationServerSecurity"], "1");
    EXPECT_EQ(reread.values["EMailNotificationServerPassword"], "p\xc3\xa4ss word");
    EXPECT_EQ(reread.values["EMailNotificationTo"], "a@example.org, b@example.org");

    // Back to plain: the line goes, as for every default.
    ASSERT_EQ(probeFile(dir, file, {"set", "EMailNotificationServerSecurity", "0", "write"}).status, 0);
    EXPECT_EQ(TempDir::readFile(file).find("EMailNotificationServerSecurity"), std::string::npos);
}

// The CAs of an ssl:// broker, beside the broker's other settings; empty
// (the system's) is not written.
TEST(AlarmConfiguration, BrokerCACertificates)
{
    TempDir dir;
    const std::string file = dir.file("pharolux.ini");
    TempDir::writeFile(file, "[ActiveMQConnectivity]\nActiveMQURI=ssl://broker.example.org:61617\n"
                             "ActiveMQCACertificates = /etc/pharolux/broker-ca.pem \n");
    ProbeResult read = probeFile(dir, file, {"dump"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.values["ActiveMQURI"], "ssl://broker.example.org:61617");
    EXPECT_EQ(read.values["ActiveMQCACertificates"], "/etc/pharolux/broker-ca.pem");

    // The blank inside the path has to survive without quotes, unlike those around the value
    // above, which are trimmed on reading.
    ASSERT_EQ(probeFile(dir, file, {"set", "ActiveMQCACertificates", "/srv/ca/site ca.pem", "write"}).status, 0);
    EXPECT_NE(TempDir::readFile(file).find("ActiveMQCACertificates=/srv/ca/site ca.pem\n"), std::string::npos)
        << TempDir::readFile(file);
    EXPECT_EQ(probeFile(dir, file, {"dump"}).values["ActiveMQCACertificates"], "/srv/ca/site ca.pem");

    ASSERT_EQ(probeFile(dir, file, {"set", "ActiveMQCACertificates", "", "write"}).status, 0);
    EXPECT_EQ(TempDir::readFile(file).find("ActiveMQCACertificates"), std::string::npos) << TempDir::readFile(file);
}
