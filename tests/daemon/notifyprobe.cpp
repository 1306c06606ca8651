// Sends one desktop notification for the PV names given as arguments, the way
// a notification thread of the daemon does, and says when the call returned.
#include <libnotify/notify.h>

#include "alarmserverconnector.h"

#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    notify_init("ZEZ Odudu Duzuve");
    std::vector<Pharolux::AlarmStatusEntry> entries;
    for (int i = 1; i < argc; ++i)
        entries.emplace_back(argv[i], "MAJOR", "HIHI_ALARM");
    Pharolux::AlarmServerConnector::sendDesktopNotification(entries);
    std::cout << "returned" << std::endl;
    notify_uninit();
    return 0;
}
