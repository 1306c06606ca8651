#ifndef PHAROLUX_ALARMACKNOWLEDGER_H
#define PHAROLUX_ALARMACKNOWLEDGER_H

#include "alarmsettings.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cms {
class Connection;
class MessageProducer;
class Session;
class Topic;
}

namespace Pharolux {

class TellingLog;

// Sends the alarm server the acknowledgement of PVs that a person chose to
// acknowledge (from the desktop notification), as every console of the CSS
// alarm system does: a map message on the server's client topic with TEXT
// "ACK", the PV's NAME, who (USER, HOST, APPLICATION-ID) and the alarm
// configuration (TYPE "alarm", CONFIG). The PV leaves the map only when the
// server answers with the acknowledged state on the alarm topic, as for an
// acknowledgement from any other console. Sent by a thread of its own over
// the daemon's connection, so that a broker that stops reading holds up
// nobody; what became of each is written to the record of what was told.
class AlarmAcknowledger
{
public:
    // How long an acknowledgement is worth sending: one that the broker
    // would hand over later than this no longer answers anything shown.
    static constexpr long long timeToLiveMs = 60000;

    AlarmAcknowledger(cms::Connection& connection, const AlarmSettings& settings);
    ~AlarmAcknowledger();

    AlarmAcknowledger(const AlarmAcknowledger&) = delete;
    AlarmAcknowledger& operator=(const AlarmAcknowledger&) = delete;

    // Where each outcome is written down; set it before the first acknowledgement.
    void setLog(TellingLog* newLog) { log = newLog; }
    // Queues the acknowledgement of these PVs (as the map names them); returns at once.
    void acknowledge(std::vector<std::string> pvs);

    // The NAME the alarm server knows a PV by: the map's name with its scheme.
    static std::string serverName(const std::string& pv);

private:
    void run();
    void send(const std::vector<std::string>& pvs);

    const std::string clientTopic;
    const std::string configuration;
    const std::string user;
    const std::string host;
    TellingLog* log = nullptr;
    cms::Session* session = nullptr;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageProducer> producer;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::string>> waiting;
    bool stopping = false;
    std::thread thread;
};

} // namespace Pharolux

#endif
