/*
 * Copies the settings store's values into a plain struct and derives two names from the alarm
 * topic. fromConfiguration reads the store once, so a later change there does not reach a struct
 * already handed out. The two name methods work from the struct's fields at each call, and both
 * cut the topic the same way, so the client topic and the configuration name agree unless a client
 * topic is set.
 */
#include "alarmsettings.h"

#include "alarmconfiguration.h"

#include <pwd.h>
#include <unistd.h>

namespace Pharolux {

namespace {

const std::string serverEnding = "_SERVER";

// The alarm topic's name without destination options after a "?".
std::string bareTopic(const std::string& topic)
{
    // Without a "?" find returns npos, and substr then keeps the whole name.
    return topic.substr(0, topic.find('?'));
}

bool endsWithServer(const std::string& name)
{
    // The length test must come first: for a shorter name the unsigned subtraction would wrap and
    // compare would throw std::out_of_range.
    return name.size() >= serverEnding.size()
        && name.compare(name.size() - serverEnding.size(), serverEnding.size(), serverEnding) == 0;
}

} // namespace

std::string AlarmSettings::clientTopic() const
{
    // A topic that was set is returned as it stands, with any "?" options left on.
    if (!alarmClientTopic.empty())
        return alarmClientTopic;
    // "PLANT_SERVER?a=b" is cut to "PLANT_SERVER"; dropping the 7 characters of the ending leaves
    // "PLANT", so the result is "PLANT_CLIENT". Were the options left on, the ending would not be
    // found.
    const std::string name = bareTopic(topic);
    return (endsWithServer(name) ? name.substr(0, name.size() - serverEnding.size()) : name) + "_CLIENT";
}

std::string AlarmSettings::alarmConfiguration() const
{
    // Follows the alarm topic even where alarmClientTopic is set.
    const std::string name = bareTopic(topic);
    return endsWithServer(name) ? name.substr(0, name.size() - serverEnding.size()) : name;
}

AlarmSettings AlarmSettings::fromConfiguration()
{
    const AlarmConfiguration* configuration = AlarmConfiguration::instance();
    AlarmSettings settings;
    settings.desktopDelay = configuration->getDesktopNotificationTimeout();
    settings.emailDelay = configuration->getEMailNotificationTimeout();
    settings.laboratoryDelay = configuration->getLaboratoryNotificationTimeout();
    settings.reminderInterval = configuration->getReminderInterval();
    settings.blindnessTimeout = configuration->getBlindnessAlertTimeout();
    settings.allClearEMail = configuration->getAllClearEMail();
    settings.relayDevice = configuration->getFlashLightRelaisDeviceNode();
    settings.mailServer.host = configuration->getEMailNotificationServerName();
    settings.mailServer.port = configuration->getEMailNotificationServerPort();
    settings.mailServer.security = configuration->getEMailNotificationServerSecurity();
    settings.mailServer.caCertificates = configuration->getEMailNotificationCACertificates();
    settings.mailServer.user = configuration->getEMailNotificationServerUsername();
    settings.mailServer.password = configuration->getEMailNotificationServerPassword();
    settings.mailServer.clientName = configuration->getEMailNotificationClientName();
    settings.mailServer.from = configuration->getEMailNotificationFrom();
    settings.mailServer.to = configuration->getEMailNotificationTo();
    settings.brokerURI = configuration->getActiveMQURI();
    settings.username = configuration->getActiveMQUsername();
    settings.password = configuration->getActiveMQPassword();
    settings.caCertificates = configuration->getActiveMQCACertificates();
    settings.topic = configuration->getActiveMQTopicName();
    settings.clientId = configuration->getActiveMQClientID();
    settings.subscriptionName = configuration->getActiveMQSubscriptionName();
    settings.durable = configuration->isDurableSubscription();
    settings.configFileLocation = configuration->getConfigFileLocation();
    settings.pairQueue = configuration->getPairQueueName();
    settings.pairInstance = configuration->getPairInstanceName();
    if (settings.pairInstance.empty()) {
        // Zero-filled, with the last byte withheld from gethostname, so that even a truncated name
        // is terminated.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            settings.pairInstance = host;
        // Still empty when the call failed or the host has no name.
        if (settings.pairInstance.empty())
            settings.pairInstance = "localhost";
    }
    settings.pairLeaseMs = configuration->getPairLeaseTime();
    settings.acknowledgeFromNotification = configuration->getAcknowledgeFromNotification();
    settings.alarmClientTopic = configuration->getAlarmClientTopicName();
    char host[256] = {};
    // Read separately from pairInstance, which may be a configured name rather than the host's.
    settings.hostName = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "localhost";
    // getpwuid returns null for a user id without a passwd entry; the number itself then serves,
    // such as "1000". Its result lies in storage a later call may overwrite, so the name is copied
    // at once.
    if (const passwd* user = getpwuid(getuid()); user && user->pw_name)
        settings.userName = user->pw_name;
    else
        settings.userName = std::to_string(getuid());
    return settings;
}

} // namespace Pharolux
