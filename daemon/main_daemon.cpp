#include "daemon.h"

int main()
{
    Pharolux::Daemon::instance()->run();
    return 0;
}
