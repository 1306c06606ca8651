#include "commandline.h"
#include "daemon.h"
#include "selfcheck.h"
#include "systemdnotifier.h"

#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

using Pharolux::CommandLine;

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "pharolux-daemon";
    switch (CommandLine::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
    case CommandLine::Action::Help:
        std::cout << CommandLine::usage(program) << std::flush;
        return 0;
    case CommandLine::Action::Version:
        std::cout << CommandLine::version() << std::endl;
        return 0;
    case CommandLine::Action::Check:
        return Pharolux::SelfCheck::run(std::cout);
    case CommandLine::Action::Misuse:
        std::cerr << CommandLine::usageLine(program) << std::endl;
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // A fixed threshold: large buffers (the text of a storm's mail) are
    // mapped apart and go back to the system once freed, instead of raising
    // glibc's threshold and staying in the heap for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Shown by the service manager until the daemon is subscribed.
    Pharolux::SystemdNotifier::status("Connecting to the message broker...");
    Pharolux::Daemon* daemon = Pharolux::Daemon::instance();
    daemon->run();
    return daemon->exitStatus();
}
