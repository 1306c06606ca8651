// Sends one alarm e-mail through EMailSender with the settings named by
// PHAROLUXCONFIG, from a thread of its own as the daemon does, then prints
// "RETURNED" and what became of the attempt (Delivered, Transient or
// Permanent). Each run is a fresh process, as the settings store is a
// process-wide singleton.
//
//   emailsenderprobe PVNAME...
//   emailsenderprobe --file PATH      (one PV name a line)
#include "alarmstatusentry.h"
#include "emailsender.h"

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<Pharolux::AlarmStatusEntry> entries;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--file" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            for (std::string line; std::getline(file, line);)
                entries.emplace_back(line, "MAJOR", "HIHI_ALARM");
        } else {
            entries.emplace_back(argument, "MAJOR", "HIHI_ALARM");
        }
    }
    using Pharolux::EMailSender;
    EMailSender::Outcome outcome = EMailSender::Outcome::Transient;
    std::thread sender([&] { outcome = EMailSender::sendAlarmNotification(entries).outcome; });
    sender.join();
    const char* const names[] = {"Delivered", "Transient", "Permanent"};
    std::cout << "RETURNED " << names[static_cast<int>(outcome)] << std::endl;
    return 0;
}
