#ifndef PHAROLUX_STATUSREPORT_H
#define PHAROLUX_STATUSREPORT_H

#include "alarmserverconnector.h"
#include "telling.h"

#include <glib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// The status of the running daemon as its D-Bus face gives it: gathered from
// the connector at one moment, and written for programs (a dictionary of
// GVariants) or for people (lines).
class StatusReport
{
public:
    // At most this many standing alarms are listed, the most pressing first.
    static constexpr std::size_t alarmLimit = 1000;

    static StatusReport gather(AlarmServerConnector& connector, std::string version);

    // The dictionary of GetStatus (a{sv}), floating.
    GVariant* variant() const;
    std::string text() const;

    // "leading", "standing by", or empty without a pair.
    std::string pairRole() const;

    // The state of a channel in a few words.
    static std::string mailState(const StatusBoard::View& view);
    static std::string desktopState(const StatusBoard::View& view);
    static std::string lightState(const StatusBoard::View& view);

private:
    // When an attempt waiting for its pause may start, on the wall clock; 0: none waits.
    long nextAttemptAt(const StatusBoard::Channel& channel) const;

    std::string versionText;
    std::string instance;
    StatusBoard::View view;
    std::size_t count = 0;
    std::vector<AlarmServerConnector::StandingAlarm> alarms;
    std::optional<PairLink::View> pair;
    std::vector<Telling> recent;
    std::optional<Telling> last[3];
};

} // namespace Pharolux

#endif
