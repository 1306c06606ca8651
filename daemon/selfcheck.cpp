/*
 * Tries the parts of the configured setup one after another and writes a verdict line for each, so
 * that a setup can be tested without starting the daemon. run() calls the part checks in a fixed
 * order; each reads the settings itself, prints through line() and returns whether it passed,
 * where a part that is switched off counts as passed. The broker and pair checks share connect(),
 * which bounds the wait for a broker by a deadline and gives up early on a StopRequest. The pair
 * check also gathers status messages in a PairListener, whose map is guarded by a mutex and copied
 * out once listening is over.
 */
#include "selfcheck.h"

#include "alarmconfiguration.h"
#include "alarmsettings.h"
#include "pairconfiguration.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "flashlight.h"
#include "stoprequest.h"

#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "library.h"
#include "mapmessage.h"
#include "messagelistener.h"
#include "messageconsumer.h"
#include "session.h"
#include "topic.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

namespace {

// A failover broker is waited for; the check gives it this long.
const std::chrono::seconds brokerPatience(30);

std::string reasonOf(const cms::CMSException& exception)
{
    // With the message "Connect failed" and the causes "a" and "b" the result is "Connect failed
    // (b)".
    std::string reason = exception.getMessage();
    // The last cause is the one closest to the fault (refused, unknown host, ...).
    if (!exception.getCauses().empty())
        reason += " (" + exception.getCauses().back() + ")";
    return reason;
}

std::string off(const char* setting)
{
    return std::string("off (") + setting + " is 0)";
}

// Why a file cannot be read; empty when it can.
std::string unreadable(const std::string& path)
{
    struct stat info {};
    // The || stops at the first call that fails, so errno still belongs to that call when strerror
    // reads it.
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    // A directory can pass both calls above, since R_OK only asks for the read permission.
    if (!S_ISREG(info.st_mode))
        return "not a file";
    return std::string();
}

// A connection as the daemon makes it, with a client id of its own: a
// durable subscription's id belongs to the running daemon, and the broker
// lets only one connection hold it.
std::unique_ptr<cms::Connection> connect(std::chrono::steady_clock::time_point deadline)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    cms::Library::initializeLibrary();
    std::unique_ptr<cms::ConnectionFactory> factory(
        cms::ConnectionFactory::createCMSConnectionFactory(settings->getActiveMQURI()));
    factory->setTrustedCertificates(settings->getActiveMQCACertificates());
    // Has to be set before createConnection, the call that may wait. The deadline is captured by
    // value, so the predicate does not depend on this function's frame.
    factory->setConnectCancellation(
        [deadline] { return StopRequest::isRaised() || std::chrono::steady_clock::now() >= deadline; });
    return std::unique_ptr<cms::Connection>(
        factory->createConnection(settings->getActiveMQUsername(), settings->getActiveMQPassword(), ""));
}

// The status that the instances of a pair publish on its topic, as heard.
class PairListener : public cms::MessageListener
{
public:
    struct Heard
    {
        // The time of arrival by this process's steady clock, not a time from the message, so the
        // clocks of two hosts need not agree.
        bool leading = false;
        std::chrono::steady_clock::time_point at;
    };

    void onMessage(const cms::Message* message) override
    {
        // Gives null for anything but a map message, which the test below then drops.
        const auto* map = dynamic_cast<const cms::MapMessage*>(message);
        try {
            if (!map || !map->itemExists("TEXT") || map->getString("TEXT") != "STATUS")
                return;
            std::lock_guard<std::mutex> lock(mutex);
            // A later status of the same instance replaces the earlier one. The right side is
            // evaluated before the map is indexed, so a message whose LEADING cannot be read
            // leaves no half-filled entry; the exception is swallowed and listening goes on.
            heard[map->getString("INSTANCE")] = Heard{map->getBoolean("LEADING"), std::chrono::steady_clock::now()};
        } catch (const cms::CMSException&) {
        }
    }

    std::map<std::string, Heard> taken()
    {
        // Returns a copy made under the lock, as a delivery may be writing to the map on another
        // thread.
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

private:
    std::mutex mutex;
    std::map<std::string, Heard> heard;
};

std::string secondsText(std::chrono::steady_clock::duration ago)
{
    // Cuts off rather than rounds: 1290 ms gives 12 tenths and so "1.2 s".
    const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(ago).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

} // namespace

int SelfCheck::run(std::ostream& out)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    const std::string file = settings->getConfigFileLocation();
    struct stat info {};
    // A missing file is only reported and does not touch the result.
    line(out, "Settings", stat(file.c_str(), &info) == 0 ? file : file + " (no such file: every setting has its default)");
    // Every part is tried, whatever the one before it found.
    bool fine = broker(out);
    // The call stands left of &&, because "fine && eMail(out)" would skip the check after an
    // earlier failure.
    fine = eMail(out) && fine;
    fine = flashLight(out) && fine;
    fine = desktopNotification(out) && fine;
    fine = pair(out) && fine;
    // main() returns this as the exit status of the process: 0 when no part failed, 1 otherwise.
    return fine ? 0 : 1;
}

void SelfCheck::line(std::ostream& out, const std::string& part, const std::string& verdict)
{
    // One line per part, whatever the reason's text holds.
    std::string text = verdict;
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    // Line breaks at the end have become spaces by now: "refused\r\n" ends up as "refused". The
    // empty test also protects back() when the text was nothing but blanks.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    out << part << ": " << text << std::endl;
}

bool SelfCheck::broker(std::ostream& out)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    const std::string uri = settings->getActiveMQURI();
    const std::string topicName = settings->getActiveMQTopicName();
    if (topicName.empty()) {
        line(out, "Broker", "FAILED: no topic is set (ActiveMQTopicName)");
        return false;
    }
    const std::string caFile = settings->getActiveMQCACertificates();
    const auto deadline = std::chrono::steady_clock::now() + brokerPatience;
    try {
        // Goes as far as creating a consumer, so that a refused login or subscription shows as
        // well as an unreachable host. The explicit closes are inside the try, so an error they
        // throw also fails the check.
        std::unique_ptr<cms::Connection> connection = connect(deadline);
        std::unique_ptr<cms::Session> session(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        std::unique_ptr<cms::Topic> topic(session->createTopic(topicName));
        std::unique_ptr<cms::MessageConsumer> consumer(session->createConsumer(topic.get()));
        consumer->close();
        session->close();
        connection->close();
    } catch (const cms::CMSException& exception) {
        // Past the deadline the wait was most likely cut short by connect()'s predicate, so the
        // line names the URI, the 30 s and the last cause. A failure after 2 s, such as a refused
        // login, is told in the broker's own words.
        if (std::chrono::steady_clock::now() >= deadline && !exception.getCauses().empty())
            line(out, "Broker", "FAILED: no connection to " + uri + " within " + std::to_string(brokerPatience.count())
                     + " s (" + exception.getCauses().back() + ")");
        else
            line(out, "Broker", "FAILED: " + reasonOf(exception));
        return false;
    } catch (const std::exception& exception) {
        line(out, "Broker", std::string("FAILED: ") + exception.what());
        return false;
    }
    std::string detail = "subscribed to " + topicName + " at " + uri;
    if (settings->isDurableSubscription())
        detail += "; the durable subscription " + settings->getActiveMQSubscriptionName()
            + " is left to the daemon";
    // Reached over tcp://, a failover URI may still need it for an ssl:// member.
    const std::string caProblem = caFile.empty() ? std::string() : unreadable(caFile);
    // Only a warning: the connection has already succeeded, so the part still passes.
    if (!caProblem.empty())
        detail += "; warning: the CA certificates " + caFile + " (ActiveMQCACertificates) cannot be read ("
            + caProblem + "), so no ssl:// broker could be reached";
    line(out, "Broker", "OK (" + detail + ")");
    return true;
}

bool SelfCheck::eMail(std::ostream& out)
{
    if (AlarmConfiguration::instance()->getEMailNotificationTimeout() == 0) {
        line(out, "E-mail", off("EMailNotificationTimeout"));
        return true;
    }
    try {
        // Built inside the try, so a failure of the constructor is reported like one of
        // checkServer().
        EMailSender sender(AlarmSettings::fromConfiguration().mailServer);
        line(out, "E-mail", "OK (" + sender.checkServer() + ")");
        return true;
    } catch (const std::exception& exception) {
        line(out, "E-mail", std::string("FAILED: ") + exception.what());
        return false;
    }
}

bool SelfCheck::flashLight(std::ostream& out)
{
    if (AlarmConfiguration::instance()->getLaboratoryNotificationTimeout() == 0) {
        line(out, "Flash light", off("LaboratoryNotificationTimeout"));
        return true;
    }
    FlashLight relay(AlarmConfiguration::instance()->getFlashLightRelaisDeviceNode());
    // An empty text means success; otherwise it is the reason to print.
    const std::string failure = relay.checkDevice();
    if (!failure.empty()) {
        line(out, "Flash light", "FAILED: " + failure);
        return false;
    }
    line(out, "Flash light", "OK (" + relay.device() + " opened and configured, not switched)");
    return true;
}

bool SelfCheck::desktopNotification(std::ostream& out)
{
    if (AlarmConfiguration::instance()->getDesktopNotificationTimeout() == 0) {
        line(out, "Desktop notification", off("DesktopNotificationTimeout"));
        return true;
    }
    std::string description;
    // The description is printed either way, as the detail of a pass or as the reason of a
    // failure.
    const bool answered = DesktopNotification::checkServer(description);
    line(out, "Desktop notification", (answered ? "OK (" + description + ")" : "FAILED: " + description));
    return answered;
}

bool SelfCheck::pair(std::ostream& out)
{
    const AlarmSettings settings = AlarmSettings::fromConfiguration();
    if (!settings.inPair()) {
        line(out, "Pair", "off (PairQueueName is empty)");
        return true;
    }
    // Settings that contradict the pair's rules are reported before any connection is tried.
    if (const std::optional<std::string> problem = PairConfiguration::problem(settings)) {
        line(out, "Pair", "FAILED: " + *problem);
        return false;
    }
    // Listens to the pair's topic for a few heartbeats; joins no election.
    const auto listenFor = std::chrono::milliseconds(
        std::max<long long>(3000, 3 * PairConfiguration::heartbeatIntervalMs(settings.pairLeaseMs)));
    std::map<std::string, PairListener::Heard> heard;
    try {
        std::unique_ptr<cms::Connection> connection = connect(std::chrono::steady_clock::now() + brokerPatience);
        std::unique_ptr<cms::Session> session(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        std::unique_ptr<cms::Topic> topic(session->createTopic(settings.pairTopic()));
        // Declared before the consumer, so it is destroyed after it: even when an exception
        // unwinds this block, the consumer never outlives the listener it points to.
        PairListener listener;
        std::unique_ptr<cms::MessageConsumer> consumer(session->createConsumer(topic.get()));
        // Set before start(), since a connection delivers nothing until it is started; so no early
        // status is missed.
        consumer->setMessageListener(&listener);
        connection->start();
        const auto until = std::chrono::steady_clock::now() + listenFor;
        while (std::chrono::steady_clock::now() < until && !StopRequest::isRaised())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        consumer->close();
        session->close();
        connection->close();
        heard = listener.taken();
    } catch (const cms::CMSException& exception) {
        line(out, "Pair", "FAILED: " + reasonOf(exception));
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    std::string detail = "this instance: " + settings.pairInstance + ", queue " + settings.pairQueue + ", lease "
                         + std::to_string(settings.pairLeaseMs) + " ms";
    // Silence is told but does not fail the part, as the check may well run before either daemon
    // does.
    if (heard.empty())
        detail += "; no instance heard within " + secondsText(listenFor) + ": none runs, or none reaches the broker";
    for (const auto& [instance, last] : heard)
        detail += "; " + instance + (last.leading ? " leads" : " stands by") + ", last heard "
                  + secondsText(now - last.at) + " ago";
    line(out, "Pair", "OK (" + detail + ")");
    return true;
}

} // namespace Pharolux
