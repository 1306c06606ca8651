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

private:
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

} // namespace PharoluxTest

#endif
