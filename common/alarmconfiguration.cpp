/*
 * Keeps the program's settings in one process-wide object backed by a KConfig file. The
 * constructor finds and opens the file, then registers an item for each setting; an item is bound
 * to a member variable and loads it on registration. From then on getters read the members,
 * setters change them through the items, WriteConfiguration carries them to the file and
 * ReReadConfiguration replaces them with what the file holds. Text is held as QString and crosses
 * the interface as UTF-8 in std::string.
 */
#include "alarmconfiguration.h"

#include "exceptionhandler.h"

#include <cstdlib>

namespace Pharolux {

namespace {

// All the settings share this group, the e-mail, pair and console ones too. Under another name the
// entries of existing files would no longer be found, and the defaults would load in their place.
const char* const groupName = "ActiveMQConnectivity";
// Used when the file has no ActiveMQURI entry. The failover transport of ActiveMQ reconnects by
// itself after the broker has gone away.
const char* const defaultURI = "failover:(tcp://localhost:61616)";

// The byte array is a temporary that lives until the end of the return expression, so its
// characters must be copied into the std::string here; a pointer to them could not be handed out.
std::string utf8(const QString& value)
{
    // Up to the first zero byte, as a C string would carry it.
    return std::string(value.toUtf8().constData());
}

} // namespace

// The object is built on the first call, and the language makes that safe when several threads
// call at once. A constructor that throws leaves the static uninitialised and lands in the
// handlers below, which is why the static stands inside the try block.
AlarmConfiguration* AlarmConfiguration::instance()
{
    try {
        static AlarmConfiguration global_instance;
        return &global_instance;
    } catch (std::exception& exception) {
        ExceptionHandler(exception, "instanciating AlarmConfiguration.", true);
    } catch (...) {
        ExceptionHandler("instanciating AlarmConfiguration.", true);
    }
    // Reached when a handler returns after a failed construction. The process ends here, so
    // callers never get a null pointer and need not test for one.
    std::exit(1);
}

// PHAROLUXCONFIG wins and is taken as it stands, with no "~" replaced. Otherwise HOME takes the
// place of the "~": with HOME=/home/op the path is /home/op/.config/pharolux.ini. Without HOME the
// "~" stays in the path as a plain character.
std::string AlarmConfiguration::CreateConfigFileLocation()
{
    if (const char* explicitPath = std::getenv("PHAROLUXCONFIG"))
        return explicitPath;

    std::string path = "~/.config/pharolux.ini";
    if (const char* home = std::getenv("HOME"))
        path.replace(path.find('~'), 1, home);
    return path;
}

// Members are initialised in the order of their declaration, so the class must declare
// configFileLocation before config and config before skeleton, as each is built from the one
// before. SimpleConfig reads this one file only, without system-wide or KDE-wide settings mixed
// in. The numbers and flags given here are replaced as soon as their items are registered in the
// body, so the default that counts is the one passed to addItem; pairLeaseTime, for example, has
// its 10000 in both places.
AlarmConfiguration::AlarmConfiguration()
    : configFileLocation(CreateConfigFileLocation())
    , config(KSharedConfig::openConfig(QString::fromUtf8(configFileLocation.c_str()), KConfig::SimpleConfig,
                                       QStandardPaths::GenericConfigLocation))
    , skeleton(config)
    , laboratoryNotificationTimeout(0)
    , desktopNotificationTimeout(0)
    , eMailNotificationTimeout(0)
    , eMailNotificationServerPort(0)
    , eMailNotificationServerSecurity(EMailSecurityNone)
    , blindnessAlertTimeout(0)
    , reminderInterval(0)
    , allClearEMail(false)
    , pairLeaseTime(10000)
    , consoleAlarmClip(true)
    , consoleAutostart(false)
{
    CreateActiveMQConnectivitySettings();
    CreateEMailTransportSettings();
    CreateDurableSubscriptionSettings();
    CreateAlertPolicySettings();
    CreatePairSettings();
    CreateAcknowledgementSettings();
    CreateConsoleSettings();
}

// Runs at normal process exit, since the object is a function's static. sync() writes the entries
// still pending in the KConfig, so the call on the file's access has to come first. A value that
// was set but not passed on by WriteConfiguration is not among those entries, and this sync does
// not write it.
AlarmConfiguration::~AlarmConfiguration()
{
    OwnerOnlyConfigSkeleton::restrictBeforeWrite(config);
    config->sync();
}

// Each of these Create methods sets the group itself, so none depends on another having run before
// it. The first text of an item is the key in the file: renaming it orphans the entry in existing
// files. The items keep references to the members, which therefore have to live as long as the
// skeleton uses them.
void AlarmConfiguration::CreateActiveMQConnectivitySettings()
{
    const QString empty = QLatin1String("");
    skeleton.setCurrentGroup(QLatin1String(groupName));
    activeMQURIItem = skeleton.addItemString(QStringLiteral("ActiveMQURI"), activeMQURI, QLatin1String(defaultURI));
    activeMQUsernameItem = skeleton.addItemString(QStringLiteral("ActiveMQUsername"), activeMQUsername, empty);
    activeMQPasswordItem = skeleton.addItemString(QStringLiteral("ActiveMQPassword"), activeMQPassword, empty);
    activeMQTopicNameItem = skeleton.addItemString(QStringLiteral("ActiveMQTopicName"), activeMQTopicName, empty);
    activeMQCACertificatesItem =
        skeleton.addItemString(QStringLiteral("ActiveMQCACertificates"), activeMQCACertificates, empty);
    laboratoryNotificationTimeoutItem =
        skeleton.addItemUInt(QStringLiteral("LaboratoryNotificationTimeout"), laboratoryNotificationTimeout, 0);
    desktopNotificationTimeoutItem =
        skeleton.addItemUInt(QStringLiteral("DesktopNotificationTimeout"), desktopNotificationTimeout, 0);
    eMailNotificationTimeoutItem =
        skeleton.addItemUInt(QStringLiteral("EMailNotificationTimeout"), eMailNotificationTimeout, 0);
    eMailNotificationFromItem = skeleton.addItemString(QStringLiteral("EMailNotificationFrom"), eMailNotificationFrom, empty);
    eMailNotificationToItem = skeleton.addItemString(QStringLiteral("EMailNotificationTo"), eMailNotificationTo, empty);
    eMailNotificationServerNameItem =
        skeleton.addItemString(QStringLiteral("EMailNotificationServerName"), eMailNotificationServerName, empty);
    eMailNotificationServerPortItem =
        skeleton.addItemUInt(QStringLiteral("EMailNotificationServerPort"), eMailNotificationServerPort, 0);
    // addItemUInt has already read the entry, before these limits existed, so they first take
    // effect with the readConfig below: a 70000 in the file loads as 70000 and then becomes 65535.
    // The item keeps its limits, so the later read in ReReadConfiguration applies them too.
    eMailNotificationServerPortItem->setMinValue(0);
    eMailNotificationServerPortItem->setMaxValue(65535);
    // Load the port once more under its limits, so that a hand-edited value
    // out of range never reaches a socket.
    eMailNotificationServerPortItem->readConfig(config.data());
    flashLightRelaisDeviceNodeItem =
        skeleton.addItemString(QStringLiteral("FlashLightRelaisDeviceNode"), flashLightRelaisDeviceNode, empty);
}

void AlarmConfiguration::CreateEMailTransportSettings()
{
    // Same group as the other e-mail settings; the defaults keep plain SMTP without login.
    const QString empty = QLatin1String("");
    skeleton.setCurrentGroup(QLatin1String(groupName));
    // The item stores a choice as its position in this list, so "STARTTLS" in the file loads as 1
    // and "TLS" as 2. The order must match the values of the EMailSecurity enumerators; a new
    // choice belongs at the end, with a case in getEMailNotificationServerSecurity.
    QList<KCoreConfigSkeleton::ItemEnum::Choice> securities;
    for (const char* name : {"None", "STARTTLS", "TLS"}) {
        KCoreConfigSkeleton::ItemEnum::Choice choice;
        choice.name = QLatin1String(name);
        securities.append(choice);
    }
    eMailNotificationServerSecurityItem =
        new KCoreConfigSkeleton::ItemEnum(skeleton.currentGroup(), QStringLiteral("EMailNotificationServerSecurity"),
                                          eMailNotificationServerSecurity, securities, EMailSecurityNone);
    // There is no addItem shorthand for this kind of item with its choices, so it is built by
    // hand. The skeleton takes ownership and deletes it; it must not be deleted elsewhere. This
    // call also loads the value from the file.
    skeleton.addItem(eMailNotificationServerSecurityItem, QStringLiteral("EMailNotificationServerSecurity"));
    eMailNotificationServerUsernameItem =
        skeleton.addItemString(QStringLiteral("EMailNotificationServerUsername"), eMailNotificationServerUsername, empty);
    // Plain text like the broker password; the file is private to its owner.
    eMailNotificationServerPasswordItem =
        skeleton.addItemString(QStringLiteral("EMailNotificationServerPassword"), eMailNotificationServerPassword, empty);
    eMailNotificationCACertificatesItem =
        skeleton.addItemString(QStringLiteral("EMailNotificationCACertificates"), eMailNotificationCACertificates, empty);
    eMailNotificationClientNameItem =
        skeleton.addItemString(QStringLiteral("EMailNotificationClientName"), eMailNotificationClientName, empty);
}

void AlarmConfiguration::CreateDurableSubscriptionSettings()
{
    const QString empty = QLatin1String("");
    skeleton.setCurrentGroup(QLatin1String(groupName));
    activeMQClientIDItem = skeleton.addItemString(QStringLiteral("ActiveMQClientID"), activeMQClientID, empty);
    activeMQSubscriptionNameItem =
        skeleton.addItemString(QStringLiteral("ActiveMQSubscriptionName"), activeMQSubscriptionName, empty);
}

void AlarmConfiguration::CreateAlertPolicySettings()
{
    skeleton.setCurrentGroup(QLatin1String(groupName));
    blindnessAlertTimeoutItem =
        skeleton.addItemUInt(QStringLiteral("BlindnessAlertTimeout"), blindnessAlertTimeout, 0);
    reminderIntervalItem = skeleton.addItemUInt(QStringLiteral("ReminderInterval"), reminderInterval, 0);
    allClearEMailItem = skeleton.addItemBool(QStringLiteral("AllClearEMail"), allClearEMail, false);
}

void AlarmConfiguration::CreatePairSettings()
{
    const QString empty = QLatin1String("");
    skeleton.setCurrentGroup(QLatin1String(groupName));
    pairQueueNameItem = skeleton.addItemString(QStringLiteral("PairQueueName"), pairQueueName, empty);
    pairInstanceNameItem = skeleton.addItemString(QStringLiteral("PairInstanceName"), pairInstanceName, empty);
    pairLeaseTimeItem = skeleton.addItemUInt(QStringLiteral("PairLeaseTime"), pairLeaseTime, 10000);
}

void AlarmConfiguration::CreateAcknowledgementSettings()
{
    skeleton.setCurrentGroup(QLatin1String(groupName));
    acknowledgeFromNotificationItem =
        skeleton.addItemBool(QStringLiteral("AcknowledgeFromNotification"), acknowledgeFromNotification, false);
    alarmClientTopicNameItem =
        skeleton.addItemString(QStringLiteral("AlarmClientTopicName"), alarmClientTopicName, QLatin1String(""));
}

void AlarmConfiguration::CreateConsoleSettings()
{
    skeleton.setCurrentGroup(QLatin1String(groupName));
    consoleAlarmClipItem = skeleton.addItemBool(QStringLiteral("ConsoleAlarmClip"), consoleAlarmClip, true);
    consoleAutostartItem = skeleton.addItemBool(QStringLiteral("ConsoleAutostart"), consoleAutostart, false);
}

// Like the other setters, this changes the bound member at once, while the file keeps the old
// value until WriteConfiguration.
void AlarmConfiguration::setConsoleAlarmClip(bool value) { consoleAlarmClipItem->setValue(value); }
void AlarmConfiguration::setConsoleAutostart(bool value) { consoleAutostartItem->setValue(value); }

std::string AlarmConfiguration::getAlarmClientTopicName() const { return utf8(alarmClientTopicName); }
void AlarmConfiguration::setAcknowledgeFromNotification(bool value) { acknowledgeFromNotificationItem->setValue(value); }
void AlarmConfiguration::setAlarmClientTopicName(const std::string& value) { alarmClientTopicNameItem->setValue(QString::fromStdString(value)); }

std::string AlarmConfiguration::getPairQueueName() const { return utf8(pairQueueName); }
std::string AlarmConfiguration::getPairInstanceName() const { return utf8(pairInstanceName); }
void AlarmConfiguration::setPairQueueName(const std::string& value) { pairQueueNameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setPairInstanceName(const std::string& value) { pairInstanceNameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setPairLeaseTime(unsigned int value) { pairLeaseTimeItem->setValue(value); }

// The order matters. reparseConfiguration first syncs a KConfig with pending changes, which would
// write them over the file about to be read, so markAsClean drops them beforehand. read() then
// copies the fresh entries into the members without touching the disk itself. Values that were set
// but not written are lost.
void AlarmConfiguration::ReReadConfiguration()
{
    config->markAsClean();
    config->reparseConfiguration();
    skeleton.read();
}

void AlarmConfiguration::WriteConfiguration()
{
    // Writes the items and flushes the file; the skeleton keeps the file private.
    skeleton.save();
}

std::string AlarmConfiguration::getActiveMQURI() const { return utf8(activeMQURI); }
std::string AlarmConfiguration::getActiveMQUsername() const { return utf8(activeMQUsername); }
std::string AlarmConfiguration::getActiveMQPassword() const { return utf8(activeMQPassword); }
std::string AlarmConfiguration::getActiveMQTopicName() const { return utf8(activeMQTopicName); }
std::string AlarmConfiguration::getActiveMQCACertificates() const { return utf8(activeMQCACertificates); }
std::string AlarmConfiguration::getEMailNotificationFrom() const { return utf8(eMailNotificationFrom); }
std::string AlarmConfiguration::getEMailNotificationTo() const { return utf8(eMailNotificationTo); }
std::string AlarmConfiguration::getEMailNotificationServerName() const { return utf8(eMailNotificationServerName); }
std::string AlarmConfiguration::getFlashLightRelaisDeviceNode() const { return utf8(flashLightRelaisDeviceNode); }

// fromStdString decodes UTF-8, the counterpart of utf8() in the getters, so accented characters
// survive a set and a get.
void AlarmConfiguration::setActiveMQURI(const std::string& value) { activeMQURIItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setActiveMQUsername(const std::string& value) { activeMQUsernameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setActiveMQPassword(const std::string& value) { activeMQPasswordItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setActiveMQTopicName(const std::string& value) { activeMQTopicNameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setActiveMQCACertificates(const std::string& value) { activeMQCACertificatesItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setLaboratoryNotificationTimeout(unsigned int value) { laboratoryNotificationTimeoutItem->setValue(value); }
void AlarmConfiguration::setDesktopNotificationTimeout(unsigned int value) { desktopNotificationTimeoutItem->setValue(value); }
void AlarmConfiguration::setEMailNotificationTimeout(unsigned int value) { eMailNotificationTimeoutItem->setValue(value); }
void AlarmConfiguration::setEMailNotificationFrom(const std::string& value) { eMailNotificationFromItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationTo(const std::string& value) { eMailNotificationToItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationServerName(const std::string& value) { eMailNotificationServerNameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationServerPort(unsigned int value) { eMailNotificationServerPortItem->setValue(value); }
void AlarmConfiguration::setFlashLightRelaisDevideNode(const std::string& value) { flashLightRelaisDeviceNodeItem->setValue(QString::fromStdString(value)); }

// The member can hold a number that is no enumerator, since the item also accepts plain numbers
// from the file: an entry of 7 loads as 7 and is reported here as EMailSecurityNone.
AlarmConfiguration::EMailSecurity AlarmConfiguration::getEMailNotificationServerSecurity() const
{
    switch (eMailNotificationServerSecurity) {
    case EMailSecuritySTARTTLS:
        return EMailSecuritySTARTTLS;
    case EMailSecurityTLS:
        return EMailSecurityTLS;
    default:
        // An unknown value in a hand-edited file: the default.
        return EMailSecurityNone;
    }
}
std::string AlarmConfiguration::getEMailNotificationServerUsername() const { return utf8(eMailNotificationServerUsername); }
std::string AlarmConfiguration::getEMailNotificationServerPassword() const { return utf8(eMailNotificationServerPassword); }
std::string AlarmConfiguration::getEMailNotificationCACertificates() const { return utf8(eMailNotificationCACertificates); }
std::string AlarmConfiguration::getEMailNotificationClientName() const { return utf8(eMailNotificationClientName); }
void AlarmConfiguration::setEMailNotificationServerSecurity(EMailSecurity value) { eMailNotificationServerSecurityItem->setValue(value); }
void AlarmConfiguration::setEMailNotificationServerUsername(const std::string& value) { eMailNotificationServerUsernameItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationServerPassword(const std::string& value) { eMailNotificationServerPasswordItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationCACertificates(const std::string& value) { eMailNotificationCACertificatesItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setEMailNotificationClientName(const std::string& value) { eMailNotificationClientNameItem->setValue(QString::fromStdString(value)); }
std::string AlarmConfiguration::getActiveMQClientID() const { return utf8(activeMQClientID); }
std::string AlarmConfiguration::getActiveMQSubscriptionName() const { return utf8(activeMQSubscriptionName); }
// Durable only with both names: a client ID without a subscription name gives false. Names made of
// blanks alone count as empty. The trimming serves this test only; the two getters above return
// the names with their blanks.
bool AlarmConfiguration::isDurableSubscription() const
{
    return !activeMQClientID.trimmed().isEmpty() && !activeMQSubscriptionName.trimmed().isEmpty();
}
void AlarmConfiguration::setActiveMQClientID(const std::string& value) { activeMQClientIDItem->setValue(QString::fromStdString(value)); }
void AlarmConfiguration::setActiveMQSubscriptionName(const std::string& value) { activeMQSubscriptionNameItem->setValue(QString::fromStdString(value)); }

void AlarmConfiguration::setBlindnessAlertTimeout(unsigned int value) { blindnessAlertTimeoutItem->setValue(value); }
void AlarmConfiguration::setReminderInterval(unsigned int value) { reminderIntervalItem->setValue(value); }
void AlarmConfiguration::setAllClearEMail(bool value) { allClearEMailItem->setValue(value); }

} // namespace Pharolux
