// Sends one desktop notification for the PV names given as arguments, the way
// a notification thread of the daemon does, and says when the call returned.
#include "desktopnotification.h"

#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    Pharolux::DesktopNotification::initialise();
    std::vector<Pharolux::AlarmStatusEntry> entries;
    for (int i = 1; i < argc; ++i)
        entries.emplace_back(argv[i], "MAJOR", "HIHI_ALARM");
    Pharolux::DesktopNotification::show(entries);
    std::cout << "returned" << std::endl;
    Pharolux::DesktopNotification::shutdown();
    return 0;
}
