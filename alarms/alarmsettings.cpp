#include "alarmsettings.h"

#include "alarmconfiguration.h"

#include <unistd.h>

namespace Pharolux {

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
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            settings.pairInstance = host;
        if (settings.pairInstance.empty())
            settings.pairInstance = "localhost";
    }
    settings.pairLeaseMs = configuration->getPairLeaseTime();
    return settings;
}

} // namespace Pharolux
