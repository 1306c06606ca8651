#include "desktopsession.h"

#include "tempdir.h"

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace PharoluxTest {

namespace {

std::string firstLine(ChildProcess& process, const std::string& what)
{
    if (!process.waitForOutput("\n", 30s))
        throw std::runtime_error(what + " did not start: " + process.standardError());
    const std::string out = process.standardOutput();
    return out.substr(0, out.find('\n'));
}

} // namespace

VirtualDisplay::VirtualDisplay()
{
    // -displayfd picks a free display and writes its number to standard output.
    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    displayName = ":" + firstLine(*server, "Xvfb");
}

PrivateSessionBus::PrivateSessionBus(const std::string& directory)
{
    const std::string config = directory + "/session-bus.conf";
    TempDir::writeFile(config,
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:tmpdir=" + directory + "</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
    busAddress = firstLine(*daemon, "dbus-daemon");
}

bool PrivateSessionBus::waitForName(const std::string& name, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        ChildProcess query({"/usr/bin/dbus-send", "--bus=" + busAddress, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:" + name});
        query.waitForExit(10s);
        if (query.standardOutput().find("boolean true") != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace PharoluxTest
