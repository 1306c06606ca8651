#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes onCommand = {0xFF, 0x01, 0x01};
const Bytes offCommand = {0xFF, 0x01, 0x00};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string report(const std::string& type, const std::string& context, const std::string& message)
{
    return "An exception of type " + type + " occured while switching " + context + " the flash light.\n"
         + "Error Message: " + message + "\n"
         + "Dazzled and confused, but trying to continue...\n";
}

// A pseudo-terminal stands in for the relay's serial line: the driver opens the
// slave by its path, the test reads what arrives on the master.
class FlashLightTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The probe must not inherit the test's ends of the line.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        slavePath = ttyname(slave);
    }

    void TearDown() override
    {
        close(master);
        close(slave);
    }

    std::unique_ptr<ChildProcess> startProbe(const std::string& deviceNode, const std::vector<std::string>& commands)
    {
        const std::string settings = dir.file("pharolux.ini");
        TempDir::writeFile(settings, "[ActiveMQConnectivity]\nFlashLightRelaisDeviceNode=" + deviceNode + "\n");
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/flashlightprobe"};
        argv.insert(argv.end(), commands.begin(), commands.end());
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = settings;
        options.setEnvironment["HOME"] = dir.path();
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        return std::make_unique<ChildProcess>(argv, options);
    }

    using Result = ChildProcess::Outcome;

    Result runProbe(const std::string& deviceNode, const std::vector<std::string>& commands)
    {
        auto probe = startProbe(deviceNode, commands);
        Result result;
        result.status = probe->waitForExit(30s);
        result.out = probe->standardOutput();
        result.err = probe->standardError();
        return result;
    }

    // What arrives on the master side until `done` holds for it or the timeout runs out.
    Bytes readMasterUntil(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds timeout = 10s)
    {
        Bytes received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            unsigned char chunk[4096];
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) {
                received.insert(received.end(), chunk, chunk + n);
                continue;
            }
            if (done(received) || std::chrono::steady_clock::now() >= deadline)
                return received;
            struct pollfd line = {master, POLLIN, 0};
            poll(&line, 1, 50);
        }
    }

    Bytes readMaster(std::size_t expected, std::chrono::milliseconds timeout = 10s)
    {
        return readMasterUntil([expected](const Bytes& received) { return received.size() >= expected; }, timeout);
    }

    TempDir dir;
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

TEST_F(FlashLightTest, SwitchesSendTheCommandsAndConfigureOnlyTheNamedFlags)
{
    // Start from a line that has everything the driver changes set the other
    // way, and a few flags it must leave alone.
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    before.c_cflag |= CSTOPB | PARODD | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CLOCAL);
    before.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    before.c_iflag &= ~IGNPAR;
    before.c_oflag |= OPOST | ONLCR | OCRNL;
    before.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0); // what the line really holds

    const Result result = runProbe(slavePath, {"on", "on", "off", "fds"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "extra-fds=0\n");
    // Repeated commands are sent as they come.
    EXPECT_EQ(readMaster(9), onCommand + onCommand + offCommand);

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_cflag & (CSTOPB | PARENB | PARODD | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(after.c_iflag & (IGNPAR | IXANY | ICRNL), static_cast<tcflag_t>(IGNPAR | IXANY | ICRNL));
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
}

TEST_F(FlashLightTest, DeviceNodesThatAreNoSerialLineAreReportedAndNothingIsWritten)
{
    const std::string regularFile = dir.file("not-a-tty");
    TempDir::writeFile(regularFile, "");
    const std::string missing = dir.file("no-such-node");

    struct Case
    {
        std::string deviceNode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "Cannot open serial interface for flashlight."},
        {missing, "Cannot open serial interface for flashlight."},
        {regularFile, "Error while reading configuration of serial interface."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("device node \"" + c.deviceNode + "\"");
        const Result result = runProbe(c.deviceNode, {"on", "fds", "off", "fds"});
        // The daemon carries on after each report.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, report("std::runtime_error", "on", c.message)
                                  + report("std::runtime_error", "off", c.message));
        EXPECT_EQ(result.out, "extra-fds=0\nextra-fds=0\n");
    }
    EXPECT_EQ(TempDir::readFile(regularFile), "");
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    EXPECT_TRUE(readMaster(0, 0ms).empty());
}

TEST_F(FlashLightTest, AJammedLineIsReportedWithinBoundsAndTheNextSwitchWorksAgain)
{
    // Fill the line until it takes nothing more: nobody reads the master side.
    // The kernel moves data on behind the writer's back, so keep filling until
    // the line has stayed full for a while.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, 'x');
    for (;;) {
        const ssize_t n = write(slave, filler.data(), filler.size());
        if (n > 0)
            continue;
        ASSERT_EQ(errno, EAGAIN);
        struct pollfd line = {slave, POLLOUT, 0};
        if (poll(&line, 1, 300) == 0)
            break;
    }

    auto probe = startProbe(slavePath, {"on", "fds", "pause", "on", "fds"});
    ASSERT_TRUE(probe->waitForOutput("paused", 30s)) << probe->standardError();
    EXPECT_EQ(probe->standardError(),
              report("std::runtime_error", "on", "An error occured while writing to the serial interface"));
    EXPECT_EQ(probe->standardOutput(), "extra-fds=0\npaused\n");

    // Make room on the line: the next switch opens the node anew and gets
    // through. Whatever filler the failed switch did not discard comes first.
    ASSERT_FALSE(readMaster(1).empty());
    probe->sendSignal(SIGUSR1);
    EXPECT_EQ(probe->waitForExit(30s), 0);
    EXPECT_EQ(probe->standardOutput(), "extra-fds=0\npaused\nextra-fds=0\n");
    const Bytes rest = readMasterUntil([](const Bytes& received) {
        return received.size() >= 3 && Bytes(received.end() - 3, received.end()) == onCommand;
    });
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(Bytes(rest.end() - 3, rest.end()), onCommand);
    EXPECT_EQ(std::count(rest.begin(), rest.end() - 3, 'x'), static_cast<long>(rest.size() - 3));
}

} // namespace
