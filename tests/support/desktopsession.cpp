/*
 * Runs an X server and a D-Bus session bus as child processes for tests that need a desktop. Both
 * programs print where they can be reached as their first line of output, and waiting for that
 * line is also how the code knows that they are up. The bus is started from a configuration file
 * written anew each time, so a restart can give it the old socket's address. Questions about names
 * go through a separate dbus-send process each.
 */
#include "desktopsession.h"

#include "tempdir.h"

#include <csignal>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace PharoluxTest {

namespace {

// Waits for the newline, so the line is never cut short. A program that ends without printing one
// fails here early, before the 30 seconds are over, and its standard error goes into the
// exception.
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
    // For example, "99" becomes ":99".
    displayName = ":" + firstLine(*server, "Xvfb");
}

PrivateSessionBus::PrivateSessionBus(const std::string& directory)
    : config(directory + "/session-bus.conf")
{
    // With tmpdir the daemon makes up a socket name of its own in the directory; the real address
    // is known only from what it prints.
    start("unix:tmpdir=" + directory);
}

void PrivateSessionBus::start(const std::string& listen)
{
    TempDir::writeFile(config,
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>" + listen + "</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
    // --nofork keeps the daemon the direct child, so that the signal and the wait in restart()
    // reach it.
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
    busAddress = firstLine(*daemon, "dbus-daemon");
}

void PrivateSessionBus::restart()
{
    // A clean stop removes the socket, so the new bus can listen on it; the
    // address without the old bus's id says where.
    daemon->sendSignal(SIGTERM);
    // The new bus must not start before the old one is gone, as both use the same socket.
    if (daemon->waitForExit(10s) == -1)
        throw std::runtime_error("dbus-daemon did not stop");
    // "unix:path=/t/bus,guid=1f" becomes "unix:path=/t/bus". Without a guid, find gives npos and
    // the address stays whole.
    start(busAddress.substr(0, busAddress.find(",guid=")));
}

// A query that fails prints neither answer, so this is false for both values of answer: "no reply"
// is not taken for "no owner".
bool PrivateSessionBus::answersNameHasOwner(const std::string& name, bool answer) const
{
    ChildProcess query({"/usr/bin/dbus-send", "--bus=" + busAddress, "--print-reply",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    query.waitForExit(10s);
    return query.standardOutput().find(answer ? "boolean true" : "boolean false") != std::string::npos;
}

bool PrivateSessionBus::waitForName(const std::string& name, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Asks at least once, even with a timeout of zero. The deadline is looked at only between
    // queries, so a slow query can make the wait longer than the timeout.
    do {
        if (answersNameHasOwner(name, true))
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool PrivateSessionBus::waitForNameGone(const std::string& name, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Needs the bus to say that there is no owner; a bus that does not answer keeps this
        // waiting until the timeout.
        if (answersNameHasOwner(name, false))
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace PharoluxTest
