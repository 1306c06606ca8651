#ifndef PHAROLUX_ALARMCONFIGURATION_H
#define PHAROLUX_ALARMCONFIGURATION_H

#include "owneronlyconfigskeleton.h"

#include <KCoreConfigSkeleton>
#include <KSharedConfig>

#include <QString>

#include <string>

namespace Pharolux {

// The one settings file that the daemon and the settings dialog share.
class AlarmConfiguration
{
public:
    static AlarmConfiguration* instance();

    const std::string& getConfigFileLocation() const { return configFileLocation; }
    void ReReadConfiguration();
    void WriteConfiguration();
    KSharedConfig::Ptr internal() { return config; }
    KCoreConfigSkeleton* internal_skel() { return &skeleton; }

    std::string getActiveMQURI() const;
    std::string getActiveMQUsername() const;
    std::string getActiveMQPassword() const;
    std::string getActiveMQTopicName() const;
    // The PEM file of the certificate authorities that an ssl:// broker's
    // certificate must chain to; empty means the system's.
    std::string getActiveMQCACertificates() const;
    unsigned int getLaboratoryNotificationTimeout() const { return laboratoryNotificationTimeout; }
    unsigned int getDesktopNotificationTimeout() const { return desktopNotificationTimeout; }
    unsigned int getEMailNotificationTimeout() const { return eMailNotificationTimeout; }
    std::string getEMailNotificationFrom() const;
    std::string getEMailNotificationTo() const;
    std::string getEMailNotificationServerName() const;
    unsigned int getEMailNotificationServerPort() const { return eMailNotificationServerPort; }
    std::string getFlashLightRelaisDeviceNode() const;

    void setActiveMQURI(const std::string& value);
    void setActiveMQUsername(const std::string& value);
    void setActiveMQPassword(const std::string& value);
    void setActiveMQTopicName(const std::string& value);
    void setActiveMQCACertificates(const std::string& value);
    void setLaboratoryNotificationTimeout(unsigned int value);
    void setDesktopNotificationTimeout(unsigned int value);
    void setEMailNotificationTimeout(unsigned int value);
    void setEMailNotificationFrom(const std::string& value);
    void setEMailNotificationTo(const std::string& value);
    void setEMailNotificationServerName(const std::string& value);
    void setEMailNotificationServerPort(unsigned int value);
    // The name is misspelt on purpose: callers use it as it stands.
    void setFlashLightRelaisDevideNode(const std::string& value);

    // E-mail transport: connection security, login, trusted certificates and
    // the name announced to the server. In the file the security is written
    // by name: None, STARTTLS or TLS.
    enum EMailSecurity { EMailSecurityNone = 0, EMailSecuritySTARTTLS = 1, EMailSecurityTLS = 2 };
    EMailSecurity getEMailNotificationServerSecurity() const;
    std::string getEMailNotificationServerUsername() const;
    std::string getEMailNotificationServerPassword() const;
    std::string getEMailNotificationCACertificates() const;
    std::string getEMailNotificationClientName() const;
    void setEMailNotificationServerSecurity(EMailSecurity value);
    void setEMailNotificationServerUsername(const std::string& value);
    void setEMailNotificationServerPassword(const std::string& value);
    void setEMailNotificationCACertificates(const std::string& value);
    void setEMailNotificationClientName(const std::string& value);
    // The durable subscription to the alarm topic: on when both are set. The
    // broker then keeps the topic's messages under this client id and
    // subscription name while the daemon is away.
    std::string getActiveMQClientID() const;
    std::string getActiveMQSubscriptionName() const;
    bool isDurableSubscription() const;
    void setActiveMQClientID(const std::string& value);
    void setActiveMQSubscriptionName(const std::string& value);

    // How people are alerted beyond the first notification. Seconds; 0
    // switches each off, which is the default.
    // BlindnessAlertTimeout: a broker link down, or a topic silent, for this
    // long is announced by e-mail and desktop notification.
    unsigned int getBlindnessAlertTimeout() const { return blindnessAlertTimeout; }
    // ReminderInterval: PVs still in alarm are notified again on each channel
    // that told of them, once this long has passed since it last did.
    unsigned int getReminderInterval() const { return reminderInterval; }
    // AllClearEMail: an e-mail when an episode that was mailed about ends.
    bool getAllClearEMail() const { return allClearEMail; }
    void setBlindnessAlertTimeout(unsigned int value);
    void setReminderInterval(unsigned int value);
    void setAllClearEMail(bool value);

    // A redundant pair of daemons elected by the broker. PairQueueName: the
    // leadership queue (every instance of the pair names the same one; its
    // status and what it told travel on the topic of the same name with
    // ".PAIR" appended); empty, the default, means no pair. PairInstanceName:
    // this instance's name in the pair; empty means the host's name.
    // PairLeaseTime: milliseconds that a leader leads after it last heard
    // from the broker; shorter than the broker's inactivity duration.
    std::string getPairQueueName() const;
    std::string getPairInstanceName() const;
    unsigned int getPairLeaseTime() const { return pairLeaseTime; }
    void setPairQueueName(const std::string& value);
    void setPairInstanceName(const std::string& value);
    void setPairLeaseTime(unsigned int value);

    // Acknowledging from the desktop notification: when on (off by default),
    // an alarm notification offers "Acknowledge", which sends the alarm
    // server an acknowledgement of its PVs on the client topic.
    // AlarmClientTopicName: that topic; empty means the alarm topic's name
    // with its "_SERVER" ending made "_CLIENT".
    bool getAcknowledgeFromNotification() const { return acknowledgeFromNotification; }
    std::string getAlarmClientTopicName() const;
    void setAcknowledgeFromNotification(bool value);
    void setAlarmClientTopicName(const std::string& value);

    // The operator's console (pharolux-console), which the daemon does not
    // read. ConsoleAlarmClip: the console plays the alarm clip (on by
    // default). ConsoleAutostart: the console starts with the desktop
    // session (off by default).
    bool getConsoleAlarmClip() const { return consoleAlarmClip; }
    bool getConsoleAutostart() const { return consoleAutostart; }
    void setConsoleAlarmClip(bool value);
    void setConsoleAutostart(bool value);

    ~AlarmConfiguration();

    AlarmConfiguration(const AlarmConfiguration&) = delete;
    AlarmConfiguration& operator=(const AlarmConfiguration&) = delete;

    // Where the settings file is, from the environment.
    static std::string CreateConfigFileLocation();

private:
    AlarmConfiguration();
    void CreateActiveMQConnectivitySettings();
    void CreateEMailTransportSettings();
    void CreateDurableSubscriptionSettings();
    void CreateAlertPolicySettings();
    void CreatePairSettings();
    void CreateAcknowledgementSettings();
    void CreateConsoleSettings();

    std::string configFileLocation;
    KSharedConfig::Ptr config;
    OwnerOnlyConfigSkeleton skeleton;

    QString activeMQURI;
    QString activeMQUsername;
    QString activeMQPassword;
    QString activeMQTopicName;
    QString activeMQCACertificates;
    unsigned int laboratoryNotificationTimeout;
    unsigned int desktopNotificationTimeout;
    unsigned int eMailNotificationTimeout;
    QString eMailNotificationFrom;
    QString eMailNotificationTo;
    QString eMailNotificationServerName;
    unsigned int eMailNotificationServerPort;
    QString flashLightRelaisDeviceNode;

    KCoreConfigSkeleton::ItemString* activeMQURIItem;
    KCoreConfigSkeleton::ItemString* activeMQUsernameItem;
    KCoreConfigSkeleton::ItemString* activeMQPasswordItem;
    KCoreConfigSkeleton::ItemString* activeMQTopicNameItem;
    KCoreConfigSkeleton::ItemString* activeMQCACertificatesItem;
    KCoreConfigSkeleton::ItemUInt* laboratoryNotificationTimeoutItem;
    KCoreConfigSkeleton::ItemUInt* desktopNotificationTimeoutItem;
    KCoreConfigSkeleton::ItemUInt* eMailNotificationTimeoutItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationFromItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationToItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationServerNameItem;
    KCoreConfigSkeleton::ItemUInt* eMailNotificationServerPortItem;
    KCoreConfigSkeleton::ItemString* flashLightRelaisDeviceNodeItem;

    // E-mail transport
    qint32 eMailNotificationServerSecurity;
    QString eMailNotificationServerUsername;
    QString eMailNotificationServerPassword;
    QString eMailNotificationCACertificates;
    QString eMailNotificationClientName;
    KCoreConfigSkeleton::ItemEnum* eMailNotificationServerSecurityItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationServerUsernameItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationServerPasswordItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationCACertificatesItem;
    KCoreConfigSkeleton::ItemString* eMailNotificationClientNameItem;
    unsigned int blindnessAlertTimeout;
    unsigned int reminderInterval;
    bool allClearEMail;
    KCoreConfigSkeleton::ItemUInt* blindnessAlertTimeoutItem;
    KCoreConfigSkeleton::ItemUInt* reminderIntervalItem;
    KCoreConfigSkeleton::ItemBool* allClearEMailItem;
    QString activeMQClientID;
    QString activeMQSubscriptionName;
    KCoreConfigSkeleton::ItemString* activeMQClientIDItem;
    KCoreConfigSkeleton::ItemString* activeMQSubscriptionNameItem;
    QString pairQueueName;
    QString pairInstanceName;
    unsigned int pairLeaseTime;
    bool acknowledgeFromNotification;
    QString alarmClientTopicName;
    KCoreConfigSkeleton::ItemString* pairQueueNameItem;
    KCoreConfigSkeleton::ItemString* pairInstanceNameItem;
    KCoreConfigSkeleton::ItemUInt* pairLeaseTimeItem;
    KCoreConfigSkeleton::ItemBool* acknowledgeFromNotificationItem;
    KCoreConfigSkeleton::ItemString* alarmClientTopicNameItem;
    bool consoleAlarmClip;
    bool consoleAutostart;
    KCoreConfigSkeleton::ItemBool* consoleAlarmClipItem;
    KCoreConfigSkeleton::ItemBool* consoleAutostartItem;
};

} // namespace Pharolux

#endif
