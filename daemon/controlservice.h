#ifndef PHAROLUX_CONTROLSERVICE_H
#define PHAROLUX_CONTROLSERVICE_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace Pharolux {

class AlarmServerConnector;

// The running daemon's face on the user's session bus: the bus name
// org.pharolux.Daemon with the object /org/pharolux/Daemon and its interface
// org.pharolux.Daemon1 (introspection in org.pharolux.Daemon1.xml): its
// status, a test alert through every channel, and a signal when what stands
// or a channel's state changes. Runs a GLib main loop on a thread of its
// own, with a connection to the bus of its own; a bus that is not there, or
// goes, is looked for again every few seconds, and a name that another
// program holds is queued for. Stop it before the connector.
class ControlService
{
public:
    static const char* const busName;
    static const char* const objectPath;
    static const char* const interfaceName;

    ControlService(AlarmServerConnector& connector, std::string version);
    ~ControlService();

    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    // The loop's own state; its insides are the implementation's.
    struct Loop;

private:
    void run();

    std::shared_ptr<Loop> loop;
    std::thread thread;
};

} // namespace Pharolux

#endif
