// Drives the flash-light relay driver from the command line, one process per
// scenario, on the device node of the settings store.
//
//   flashlightprobe [on|off|fds|pause]...
//
// fds   prints "extra-fds=N": descriptors open now that were not open before
//       the first switch.
// pause prints "paused" and waits for SIGUSR1.
#include "alarmconfiguration.h"
#include "flashlight.h"

#include <csignal>
#include <dirent.h>
#include <iostream>
#include <set>
#include <string>

namespace {

std::set<std::string> openDescriptors()
{
    std::set<std::string> result;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != std::to_string(own))
                result.insert(name);
        }
        closedir(dir);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    sigprocmask(SIG_BLOCK, &resume, nullptr);

    Pharolux::FlashLight light(Pharolux::AlarmConfiguration::instance()->getFlashLightRelaisDeviceNode());
    const std::set<std::string> before = openDescriptors();

    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "on") {
            light.switchOn();
        } else if (command == "off") {
            light.switchOff();
        } else if (command == "fds") {
            int extra = 0;
            for (const auto& fd : openDescriptors())
                extra += before.count(fd) ? 0 : 1;
            std::cout << "extra-fds=" << extra << std::endl;
        } else if (command == "pause") {
            std::cout << "paused" << std::endl;
            int signalNumber = 0;
            sigwait(&resume, &signalNumber);
        } else {
            std::cerr << "bad command " << command << std::endl;
            return 2;
        }
    }
    return 0;
}
