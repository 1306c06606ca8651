// Sends one desktop notification for the PV names given as arguments, the way
// the daemon's desktop channel does, and says when the call returned and
// whether the notification was shown (or why not).
//
// With --on-signal first, it stays, as the daemon does, and prints "ready"
// once set up: each SIGUSR1 sends the notification again and prints the same
// lines, each SIGUSR2 checks the server as `pharolux-daemon --check` does and
// prints "check OK: " or "check FAILED: " with what it found; SIGTERM ends it.
#include "desktopnotification.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

void send(const std::vector<Pharolux::AlarmStatusEntry>& entries)
{
    std::string failure;
    const bool shown = Pharolux::DesktopNotification::show(entries, &failure);
    std::cout << "returned" << std::endl;
    std::cout << (shown ? "shown" : "not shown: " + failure) << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    const bool onSignal = argc > 1 && std::strcmp(argv[1], "--on-signal") == 0;
    // Blocked before any thread starts, so that only sigwait takes them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM})
        sigaddset(&signals, signal);
    if (onSignal)
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Pharolux::DesktopNotification::initialise();
    std::vector<Pharolux::AlarmStatusEntry> entries;
    for (int i = onSignal ? 2 : 1; i < argc; ++i)
        entries.emplace_back(argv[i], "MAJOR", "HIHI_ALARM");
    if (!onSignal) {
        send(entries);
    } else {
        std::cout << "ready" << std::endl;
        for (int signal = 0; sigwait(&signals, &signal) == 0 && signal != SIGTERM;) {
            if (signal == SIGUSR1) {
                send(entries);
            } else {
                std::string description;
                const bool answered = Pharolux::DesktopNotification::checkServer(description);
                std::cout << (answered ? "check OK: " : "check FAILED: ") << description << std::endl;
            }
        }
    }
    Pharolux::DesktopNotification::shutdown();
    return 0;
}
