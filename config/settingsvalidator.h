#ifndef PHAROLUX_SETTINGSVALIDATOR_H
#define PHAROLUX_SETTINGSVALIDATOR_H

#include <QString>

namespace Pharolux {

// What the daemon would make of a value, judged from the text alone and
// before anything is saved. Each returns an empty text for a value the
// daemon takes, else the reason it would not, in words for the operator.
// Nothing here connects anywhere; a device may still be plugged in later,
// so these are warnings, not refusals.
class SettingsValidator
{
public:
    // ActiveMQURI, with the daemon's own URI parser.
    static QString brokerUri(const QString& uri);
    // EMailNotificationFrom: one address; empty means no e-mail.
    static QString senderAddress(const QString& address);
    // EMailNotificationTo: addresses separated by commas; empty means none.
    static QString recipientAddresses(const QString& list);
    // FlashLightRelaisDeviceNode: the relay's serial device; empty means none.
    static QString relayDevice(const QString& path);
    // EMailNotificationCACertificates: a readable PEM file; empty means none.
    static QString certificateFile(const QString& path);
    // ActiveMQCACertificates: a readable file with PEM certificates, for
    // ssl:// brokers; empty means the system's CAs.
    static QString brokerCertificateFile(const QString& path);

private:
    static QString addressProblem(const QString& address);
};

} // namespace Pharolux

#endif
