#include "daemon.h"

int main()
{
    Pharolux::Daemon* daemon = Pharolux::Daemon::instance();
    daemon->run();
    return daemon->exitStatus();
}
