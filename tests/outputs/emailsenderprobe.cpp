// Sends one alarm e-mail through EMailSender with the settings named by
// PHAROLUXCONFIG, from a thread of its own as the daemon does, then prints
// "RETURNED" and what became of the attempt (Delivered, Transient or
// Permanent), "OWED" with the recipients still owed the mail, if any, and
// "LISTED n of m" when the mail could name only n of its m PVs.
// Each run is a fresh process, as the settings store is a process-wide
// singleton.
//
//   emailsenderprobe [OPTIONS] PVNAME...
//   emailsenderprobe [OPTIONS] --file PATH      (one PV name a line)
//
//   --longest-wait MS   no wait of a dialogue lasts longer (EMailSender::limitWaits)
//   --notice-to LIST    a notice instead ("Test notice", its PV names its text) to
//                       the comma-separated recipients, not the configured ones
//   --resend N          then, as the mail channel would but without its pause, up
//                       to N more attempts with what is still owed: the mail
//                       alone to the owed recipients, or again as it was after a
//                       passing failure that holds for all
#include "alarmconfiguration.h"
#include "alarmstatusentry.h"
#include "emailsender.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pharolux::EMailSender;

// The server settings of the store, read once, as the daemon reads them.
Pharolux::MailServer configuredServer()
{
    const Pharolux::AlarmConfiguration* configuration = Pharolux::AlarmConfiguration::instance();
    Pharolux::MailServer server;
    server.host = configuration->getEMailNotificationServerName();
    server.port = configuration->getEMailNotificationServerPort();
    server.security = configuration->getEMailNotificationServerSecurity();
    server.caCertificates = configuration->getEMailNotificationCACertificates();
    server.user = configuration->getEMailNotificationServerUsername();
    server.password = configuration->getEMailNotificationServerPassword();
    server.clientName = configuration->getEMailNotificationClientName();
    server.from = configuration->getEMailNotificationFrom();
    server.to = configuration->getEMailNotificationTo();
    return server;
}

void print(const EMailSender::Delivery& delivery)
{
    const char* const names[] = {"Delivered", "Transient", "Permanent"};
    std::cout << "RETURNED " << names[static_cast<int>(delivery.outcome)] << std::endl;
    if (!delivery.owed.empty()) {
        std::cout << "OWED";
        for (const std::string& address : delivery.owed)
            std::cout << ' ' << address;
        std::cout << std::endl;
    }
    if (!delivery.listed.empty()) {
        std::size_t listed = 0;
        for (bool named : delivery.listed)
            listed += named ? 1 : 0;
        std::cout << "LISTED " << listed << " of " << delivery.listed.size() << std::endl;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Pharolux::AlarmStatusEntry> entries;
    int resends = 0;
    bool notice = false;
    EMailSender::Notice pending{"Test notice", "", {}};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--file" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            for (std::string line; std::getline(file, line);)
                entries.emplace_back(line, "MAJOR", "HIHI_ALARM");
        } else if (argument == "--longest-wait" && i + 1 < argc) {
            EMailSender::limitWaits(std::chrono::milliseconds(std::stol(argv[++i])));
        } else if (argument == "--resend" && i + 1 < argc) {
            resends = std::stoi(argv[++i]);
        } else if (argument == "--notice-to" && i + 1 < argc) {
            notice = true;
            std::stringstream list(argv[++i]);
            for (std::string address; std::getline(list, address, ',');)
                pending.recipients.push_back(address);
        } else {
            entries.emplace_back(argument, "MAJOR", "HIHI_ALARM");
        }
    }
    EMailSender mail(configuredServer());
    std::thread sender([&] {
        for (const auto& entry : entries)
            pending.text += entry.getPVName() + "\n";
        EMailSender::Delivery delivery =
            notice ? mail.sendNotice(pending) : mail.sendAlarmNotification(entries);
        print(delivery);
        bool owed = !delivery.owed.empty();
        if (owed)
            pending = delivery.mail;
        for (int round = 0; owed && round < resends; ++round) {
            delivery = mail.sendNotice(pending);
            print(delivery);
            if (!delivery.owed.empty())
                pending = delivery.mail;
            else
                owed = delivery.outcome == EMailSender::Outcome::Transient;
        }
    });
    sender.join();
    return 0;
}
