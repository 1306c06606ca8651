#ifndef PHAROLUX_TESTS_CONNECTORRIG_H
#define PHAROLUX_TESTS_CONNECTORRIG_H

#include "alarmserverconnector.h"
#include "childprocess.h"
#include "peers.h"
#include "tempdir.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PharoluxTest {

// A connector on a fake clock with its outside parts real: a subscription to
// a topic of its own on the run's shared broker (when asked for), an SMTP
// server, and the process's notification server on a private session bus. Each watcher pass is one
// second of the fake clock and waits for the notifications it started.
class ConnectorRig
{
public:
    struct Mail
    {
        std::string subject;
        std::string body; // line ends as "\n"
    };

    // Once per test program, before the tests: the settings file, the
    // session bus and its notification server, libnotify.
    static int setUpProcess();

    ConnectorRig();
    ~ConnectorRig();

    // A connector without a subscription, fed by notify().
    void build();
    // A connector subscribed through the URI (the shared broker by default)
    // to the rig's topic, its subscription watched for blindness.
    void subscribe(const std::string& uri = std::string());
    // Stops the connector and lets it go (the status file is written).
    void tearDown();

    // Passes up to and including the given time.
    void passUntil(long time);
    // Publishes through the broker and waits until the subscription has it.
    void publish(const std::vector<std::string>& messages);
    // Feeds the connector directly, at the current time.
    void notify(const std::string& pv, const std::string& severity);

    std::vector<Mail> mails();
    std::vector<std::string> subjects();
    // The desktop notifications since the rig was made: summary, then the
    // body with line ends as '|'.
    std::vector<std::string> notifications();
    // The same notifications as "summary urgency" each.
    std::vector<std::string> summaries();

    static std::string alarm(const std::string& pv, const std::string& severity);
    // The PV lines of a mail's list ("A B"), or the subject of any other mail.
    static std::string describe(const Mail& mail);

    long clock = 1000;
    TempDir dir;
    // The broker shared by the run; a test that cuts its link puts a
    // CuttableProxy in front of brokerPort().
    static std::string brokerUri();
    static int brokerPort();
    // The alarm topic of this rig, which no other test uses.
    const std::string topic;
    SmtpServerProcess smtp;
    std::unique_ptr<Pharolux::AlarmServerConnector> connector;
    std::unique_ptr<Pharolux::CMSClient> client;

private:
    // Summary and body line of each notification since the rig was made.
    std::vector<std::pair<std::string, std::string>> shown();

    std::size_t notificationsBefore;
};

} // namespace PharoluxTest

#endif
