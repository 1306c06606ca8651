// Drives the settings store from the command line, so that each test case
// gets a fresh process (the store is a process-wide singleton).
//
//   settingsprobe location
//   settingsprobe dump
//   settingsprobe [set KEY VALUE]... [write] [reread] [skelsave KEY VALUE] [dump]
#include "alarmconfiguration.h"

#include <KCoreConfigSkeleton>

#include <cstdlib>
#include <iostream>
#include <string>

using Pharolux::AlarmConfiguration;

namespace {

// Prints one KEY=value line for each setting, using the same key names that set() accepts, so a
// test can set a value, dump it and compare by name. Values come from the store's getters, so the
// lines show the effect of the commands given before this one in the same run. An empty text value
// leaves nothing after the "=". Switches are spelled "true" and "false", the spelling that set()
// reads back.
void dump(AlarmConfiguration* c)
{
    std::cout << "ActiveMQURI=" << c->getActiveMQURI() << '\n'
              << "ActiveMQUsername=" << c->getActiveMQUsername() << '\n'
              << "ActiveMQPassword=" << c->getActiveMQPassword() << '\n'
              << "ActiveMQTopicName=" << c->getActiveMQTopicName() << '\n'
              << "ActiveMQCACertificates=" << c->getActiveMQCACertificates() << '\n'
              << "LaboratoryNotificationTimeout=" << c->getLaboratoryNotificationTimeout() << '\n'
              << "DesktopNotificationTimeout=" << c->getDesktopNotificationTimeout() << '\n'
              << "EMailNotificationTimeout=" << c->getEMailNotificationTimeout() << '\n'
              << "EMailNotificationFrom=" << c->getEMailNotificationFrom() << '\n'
              << "EMailNotificationTo=" << c->getEMailNotificationTo() << '\n'
              << "EMailNotificationServerName=" << c->getEMailNotificationServerName() << '\n'
              << "EMailNotificationServerPort=" << c->getEMailNotificationServerPort() << '\n'
              << "FlashLightRelaisDeviceNode=" << c->getFlashLightRelaisDeviceNode() << '\n';
    // E-mail transport
    std::cout << "EMailNotificationServerSecurity=" << c->getEMailNotificationServerSecurity() << '\n'
              << "EMailNotificationServerUsername=" << c->getEMailNotificationServerUsername() << '\n'
              << "EMailNotificationServerPassword=" << c->getEMailNotificationServerPassword() << '\n'
              << "EMailNotificationCACertificates=" << c->getEMailNotificationCACertificates() << '\n'
              << "EMailNotificationClientName=" << c->getEMailNotificationClientName() << '\n';
    // Durable subscription
    std::cout << "ActiveMQClientID=" << c->getActiveMQClientID() << '\n'
              << "ActiveMQSubscriptionName=" << c->getActiveMQSubscriptionName() << '\n';
    // Alert policy
    std::cout << "BlindnessAlertTimeout=" << c->getBlindnessAlertTimeout() << '\n'
              << "ReminderInterval=" << c->getReminderInterval() << '\n'
              << "AllClearEMail=" << (c->getAllClearEMail() ? "true" : "false") << '\n';
    // The operator's console
    std::cout << "ConsoleAlarmClip=" << (c->getConsoleAlarmClip() ? "true" : "false") << '\n'
              << "ConsoleAutostart=" << (c->getConsoleAutostart() ? "true" : "false") << '\n';
}

// Passes one value to the setter that belongs to the key. Keys are compared exactly and with case,
// and a new key needs a branch here as well as a line in dump(), or the two no longer match.
void set(AlarmConfiguration* c, const std::string& key, const std::string& value)
{
    // Converted before the key is known, since text settings simply ignore it. strtoul reads
    // leading digits and stops at the first other character: "45" and "45s" both give 45, and a
    // text without leading digits gives 0.
    const unsigned int number = static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 10));
    // The first matching branch ends the chain. Text settings take the value as it stands and
    // numeric ones take the converted number. Switches are on for exactly "true", so "1" or "TRUE"
    // switches them off.
    if (key == "ActiveMQURI") c->setActiveMQURI(value);
    else if (key == "ActiveMQUsername") c->setActiveMQUsername(value);
    else if (key == "ActiveMQPassword") c->setActiveMQPassword(value);
    else if (key == "ActiveMQTopicName") c->setActiveMQTopicName(value);
    else if (key == "ActiveMQCACertificates") c->setActiveMQCACertificates(value);
    else if (key == "LaboratoryNotificationTimeout") c->setLaboratoryNotificationTimeout(number);
    else if (key == "DesktopNotificationTimeout") c->setDesktopNotificationTimeout(number);
    else if (key == "EMailNotificationTimeout") c->setEMailNotificationTimeout(number);
    else if (key == "EMailNotificationFrom") c->setEMailNotificationFrom(value);
    else if (key == "EMailNotificationTo") c->setEMailNotificationTo(value);
    else if (key == "EMailNotificationServerName") c->setEMailNotificationServerName(value);
    else if (key == "EMailNotificationServerPort") c->setEMailNotificationServerPort(number);
    else if (key == "FlashLightRelaisDeviceNode") c->setFlashLightRelaisDevideNode(value);
    // E-mail transport
    else if (key == "EMailNotificationServerSecurity") c->setEMailNotificationServerSecurity(static_cast<AlarmConfiguration::EMailSecurity>(number));
    else if (key == "EMailNotificationServerUsername") c->setEMailNotificationServerUsername(value);
    else if (key == "EMailNotificationServerPassword") c->setEMailNotificationServerPassword(value);
    else if (key == "EMailNotificationCACertificates") c->setEMailNotificationCACertificates(value);
    else if (key == "EMailNotificationClientName") c->setEMailNotificationClientName(value);
    // Durable subscription
    else if (key == "ActiveMQClientID") c->setActiveMQClientID(value);
    else if (key == "ActiveMQSubscriptionName") c->setActiveMQSubscriptionName(value);
    // Alert policy
    else if (key == "BlindnessAlertTimeout") c->setBlindnessAlertTimeout(number);
    else if (key == "ReminderInterval") c->setReminderInterval(number);
    else if (key == "AllClearEMail") c->setAllClearEMail(value == "true");
    // The operator's console
    else if (key == "ConsoleAlarmClip") c->setConsoleAlarmClip(value == "true");
    else if (key == "ConsoleAutostart") c->setConsoleAutostart(value == "true");
    else {
        // An unknown key ends the whole process with status 2 instead of being passed over, so a
        // misspelt key in a test case cannot look like a value that was not stored. Commands
        // further right are not run.
        std::cerr << "unknown key " << key << std::endl;
        std::exit(2);
    }
}

} // namespace

// Runs the commands from left to right on one store object, so their order matters: a dump before
// a set shows the old value, one after it the new value. The exit status is 0 when all commands
// ran and 2 for a bad command, key or item. Without arguments nothing is printed and the status is
// 0.
int main(int argc, char** argv)
{
    AlarmConfiguration* c = AlarmConfiguration::instance();
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "location") {
            std::cout << "location=" << c->getConfigFileLocation() << '\n';
        } else if (command == "dump") {
            dump(c);
        } else if (command == "set" && i + 2 < argc) {
            set(c, argv[i + 1], argv[i + 2]);
            // Steps over KEY and VALUE; the loop's own increment then reaches the next command.
            // With "set ReminderInterval 60 dump", i goes from 1 to 3 here and to 4, the dump, in
            // the loop header.
            i += 2;
        } else if (command == "write") {
            c->WriteConfiguration();
        } else if (command == "reread") {
            c->ReReadConfiguration();
        } else if (command == "skelsave" && i + 2 < argc) {
            // The path the settings dialog takes: change an item, save the skeleton.
            KConfigSkeletonItem* item = c->internal_skel()->findItem(QString::fromUtf8(argv[i + 1]));
            // findItem() returns null for a name the skeleton does not have, so this test has to
            // come before the item is used.
            if (!item) {
                std::cerr << "unknown item " << argv[i + 1] << std::endl;
                return 2;
            }
            // The value is handed over as text, and the item converts it to its own type. This
            // goes through the skeleton item and not through the setters that set() uses.
            item->setProperty(QVariant(QString::fromUtf8(argv[i + 2])));
            c->internal_skel()->save();
            i += 2;
        } else {
            // Also reached by a set or skelsave with fewer than two arguments after it, because
            // their conditions require both. Commands before this one have already taken effect.
            std::cerr << "bad command " << command << std::endl;
            return 2;
        }
    }
    std::cout.flush();
    return 0;
}
