#ifndef PHAROLUX_ALARMSETTINGS_H
#define PHAROLUX_ALARMSETTINGS_H

#include "mailserver.h"

#include <string>

namespace Pharolux {

// What the alarm tracking needs of the settings, as plain values: read once
// from the settings store by whoever builds the tracking, handed to each
// part, so that a part can be built and tested without the store.
struct AlarmSettings
{
    // Delays in seconds; 0 switches the channel off.
    unsigned int desktopDelay = 0;
    unsigned int emailDelay = 0;
    unsigned int laboratoryDelay = 0;
    // 0: no reminders.
    unsigned int reminderInterval = 0;
    // 0: no blindness is announced.
    unsigned int blindnessTimeout = 0;
    bool allClearEMail = false;
    // The serial device node of the flash light's relay.
    std::string relayDevice;
    // Where the e-mail goes.
    MailServer mailServer;
    // The broker and the subscription.
    std::string brokerURI;
    std::string username;
    std::string password;
    // The CAs an ssl:// broker's certificate must chain to; empty: the system's.
    std::string caCertificates;
    std::string topic;
    // The durable subscription: on when both are set.
    std::string clientId;
    std::string subscriptionName;
    bool durable = false;
    std::string configFileLocation;
    // A redundant pair: on when the leadership queue is named. The instance
    // name is the host's name unless set; the lease in milliseconds.
    std::string pairQueue;
    std::string pairInstance;
    unsigned int pairLeaseMs = 10000;
    bool inPair() const { return !pairQueue.empty(); }
    // The topic on which the pair's instances say how they are and what they
    // told.
    std::string pairTopic() const { return pairQueue + ".PAIR"; }

    // Acknowledging from the desktop notification, through the alarm
    // server's client topic (empty: made from the alarm topic's name). The
    // user and host an acknowledgement names.
    bool acknowledgeFromNotification = false;
    std::string alarmClientTopic;
    std::string userName;
    std::string hostName;
    // The client topic in use: as set, or the alarm topic's name with its
    // "_SERVER" ending made "_CLIENT" ("_CLIENT" added where it has none).
    std::string clientTopic() const;
    // The alarm server's configuration that an acknowledgement names: the
    // alarm topic's name without its "_SERVER" ending, as the CSS alarm
    // server names its topics after it.
    std::string alarmConfiguration() const;

    // The values the settings store holds now.
    static AlarmSettings fromConfiguration();
};

} // namespace Pharolux

#endif
