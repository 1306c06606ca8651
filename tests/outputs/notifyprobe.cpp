// Sends one desktop notification for the PV names given as arguments, the way
// the daemon's desktop channel does, and says when the call returned and
// whether the notification was shown (or why not).
#include "desktopnotification.h"

#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    Pharolux::DesktopNotification::initialise();
    std::vector<Pharolux::AlarmStatusEntry> entries;
    for (int i = 1; i < argc; ++i)
        entries.emplace_back(argv[i], "MAJOR", "HIHI_ALARM");
    std::string failure;
    const bool shown = Pharolux::DesktopNotification::show(entries, &failure);
    std::cout << "returned" << std::endl;
    std::cout << (shown ? "shown" : "not shown: " + failure) << std::endl;
    Pharolux::DesktopNotification::shutdown();
    return 0;
}
