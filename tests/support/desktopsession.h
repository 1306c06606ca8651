#ifndef PHAROLUX_TESTS_DESKTOPSESSION_H
#define PHAROLUX_TESTS_DESKTOPSESSION_H

#include "childprocess.h"

#include <chrono>
#include <memory>
#include <string>

namespace PharoluxTest {

// An X server of the test's own (Xvfb) on a display it picks itself.
class VirtualDisplay
{
public:
    VirtualDisplay();
    const std::string& name() const { return displayName; } // ":N"

private:
    std::unique_ptr<ChildProcess> server;
    std::string displayName;
};

// A private D-Bus session bus in the given directory: no service activation,
// everyone may own names and watch all traffic.
class PrivateSessionBus
{
public:
    explicit PrivateSessionBus(const std::string& directory);
    const std::string& address() const { return busAddress; }

    // True once someone owns the well-known name.
    bool waitForName(const std::string& name, std::chrono::milliseconds timeout) const;
    // True once nobody owns it.
    bool waitForNameGone(const std::string& name, std::chrono::milliseconds timeout) const;

    // Stops the bus as at the end of a login and starts a new one on the same
    // socket, as the next login does: everyone on it loses the connection.
    // address() then has the new bus's id; the old address still reaches it.
    void restart();

private:
    void start(const std::string& listen);
    // Whether the bus gives this answer to NameHasOwner.
    bool answersNameHasOwner(const std::string& name, bool answer) const;

    std::string config;
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

} // namespace PharoluxTest

#endif
