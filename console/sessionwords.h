#ifndef PHAROLUX_SESSIONWORDS_H
#define PHAROLUX_SESSIONWORDS_H

#include "alarmsettings.h"
#include "daemonwatch.h"

#include <QString>

namespace Pharolux {

// The console beside the daemon in words: how the daemon of the session is,
// and which work of the settings the console leaves to it (the e-mail, the
// flash light, and the desktop notifications while the daemon shows them).
class SessionWords
{
public:
    // "pharolux-daemon on this session: ..." or that none runs.
    static QString daemon(const DaemonWatch::Status& status);
    // What the console does with the settings' mail, relay and desktop
    // notifications; desktopElsewhere: the daemon shows them.
    static QString duties(const AlarmSettings& settings, const DaemonWatch::Status& status, bool desktopElsewhere);
};

} // namespace Pharolux

#endif
