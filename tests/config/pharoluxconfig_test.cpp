// The real pharolux-config on an X server of its own (xvfb-run), worked
// through the keyboard with xdotool (XTEST).
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace PharoluxTest;

namespace {

const std::string group = "[ActiveMQConnectivity]\n";

class PharoluxConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir(dir.file("runtime").c_str(), 0700);
        mkdir(dir.file("etc").c_str(), 0755);
        settings = dir.file("etc/pharolux.ini");
    }

    // The program's exit status through the driver script; -1 on a hang.
    int drive(const std::string& shot, const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/bin/sh",
                                         PHAROLUX_SOURCE_DIR "/tests/config/drive-dialog.sh",
                                         PHAROLUX_BIN_DIR "/pharolux-config", shot};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = settings;
        options.setEnvironment["XDG_RUNTIME_DIR"] = dir.file("runtime");
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        options.setEnvironment["HOME"] = dir.path();
        // The plain X11 platform, as outside a desktop session.
        options.unsetEnvironment = {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DISPLAY"};
        options.newProcessGroup = true;
        // xvfb-run -a can lose a free display number to another X server
        // started at the same moment; then it fails before running anything.
        for (int attempt = 0;; ++attempt) {
            ChildProcess process(argv, options);
            const int status = process.waitForExit(std::chrono::seconds(120));
            errors = process.standardError();
            if (attempt < 3 && errors.find("Xvfb failed to start") != std::string::npos)
                continue;
            if (status == -1 || !WIFEXITED(status))
                return -1;
            return WEXITSTATUS(status);
        }
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    TempDir dir;
    std::string settings;
    std::string errors;
};

// The keyboard starts in the broker URI; the other broker fields (the CAs
// and the alarm server's client topic among them) and the flash light's
// delay come before the desktop timeout: nine Tabs.
const std::string toDesktopTimeout = "Tab Tab Tab Tab Tab Tab Tab Tab Tab";

TEST_F(PharoluxConfigTest, ReturnFromNoFileSavesTheChangeAndEndsWithStatusZero)
{
    rmdir(dir.file("etc").c_str());
    const int status = drive("-", {toDesktopTimeout, "ctrl+a 6 0", "Return"});
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(TempDir::readFile(settings), group + "DesktopNotificationTimeout=60\n");
    EXPECT_EQ(modeOf(settings), mode_t(0600));
}

TEST_F(PharoluxConfigTest, EscapeAfterAnEditWritesNothing)
{
    const int status = drive("-", {toDesktopTimeout, "ctrl+a 6 0", "Escape"});
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(modeOf(settings), mode_t(0)) << "settings file written";
}

// Leaves build/artifacts/pharolux-config.png for a person to look at.
TEST_F(PharoluxConfigTest, Screenshot)
{
    // Every group filled in; the relay is not plugged in, so its field warns.
    TempDir::writeFile(settings, group +
                                     "ActiveMQURI=failover:(tcp://alarm-broker.example.org:61616)?randomize=true\n"
                                     "ActiveMQUsername=pharolux\n"
                                     "ActiveMQPassword=secret\n"
                                     "ActiveMQTopicName=ALARM_SERVER\n"
                                     "ActiveMQClientID=pharolux-lab1\n"
                                     "ActiveMQSubscriptionName=pharolux-alarms\n"
                                     "BlindnessAlertTimeout=600\n"
                                     "LaboratoryNotificationTimeout=120\n"
                                     "DesktopNotificationTimeout=30\n"
                                     "EMailNotificationTimeout=300\n"
                                     "ReminderInterval=3600\n"
                                     "EMailNotificationServerName=smtp.example.org\n"
                                     "EMailNotificationServerPort=587\n"
                                     "EMailNotificationServerSecurity=STARTTLS\n"
                                     "EMailNotificationServerUsername=pharolux\n"
                                     "EMailNotificationServerPassword=secret\n"
                                     "EMailNotificationFrom=pharolux@example.org\n"
                                     "EMailNotificationTo=oncall@example.org, shift-leader@example.org, ops@example.org\n"
                                     "AllClearEMail=true\n"
                                     "FlashLightRelaisDeviceNode=/dev/ttyUSB7\n");
    const std::string artifacts = PHAROLUX_BINARY_DIR "/artifacts";
    mkdir(artifacts.c_str(), 0755);
    const std::string shot = artifacts + "/pharolux-config.png";
    std::remove(shot.c_str());

    const int status = drive(shot, {"Escape"});
    EXPECT_EQ(status, 0) << errors;

    std::ifstream picture(shot, std::ios::binary);
    char magic[8] = {};
    picture.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << errors;
}

} // namespace
