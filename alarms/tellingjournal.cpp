/*
 * Writes a record as one journal entry of named fields, or as a line with a time stamp on standard
 * output. The constructor settles which of the two is used, from the environment and the identity
 * of standard output. When the journal does not accept an entry, record() falls through to the
 * line for that record.
 */
#include "tellingjournal.h"

#include "noticetext.h"

#include <systemd/sd-journal.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Pharolux {

TellingJournal::TellingJournal()
    : journal(standardOutputIsJournal())
{
}

bool TellingJournal::standardOutputIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Text that is not two numbers joined by a colon counts as no journal.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status{};
    if (fstat(STDOUT_FILENO, &status) != 0)
        return false;
    // The variable is inherited and stays set when standard output is redirected, so its presence
    // alone proves nothing: the open stream must be the very one it names.
    return static_cast<unsigned long long>(status.st_dev) == device
        && static_cast<unsigned long long>(status.st_ino) == inode;
}

std::vector<std::string> TellingJournal::fields(const Telling& telling)
{
    // NotSent reached nobody but was not tried either, so it goes out as LOG_INFO; Failed,
    // Refused, GivenUp, NotShown and NotSwitched become LOG_WARNING.
    const bool failed = !Telling::reached(telling.outcome) && telling.outcome != Telling::Outcome::NotSent;
    std::vector<std::string> fields = {
        "MESSAGE=" + telling.line(),
        "PRIORITY=" + std::to_string(failed ? LOG_WARNING : LOG_INFO),
        std::string("PHAROLUX_CHANNEL=") + Telling::channelName(telling.channel),
        std::string("PHAROLUX_KIND=") + Telling::kindName(telling.kind),
        std::string("PHAROLUX_OUTCOME=") + Telling::outcomeName(telling.outcome),
        "PHAROLUX_SUBJECT=" + telling.subject,
        "PHAROLUX_ATTEMPT=" + std::to_string(telling.attempt),
        "PHAROLUX_PV_COUNT=" + std::to_string(telling.pvCount),
    };
    // A field may come more than once in an entry: each name can be asked for
    // on its own (journalctl PHAROLUX_PV=det:hv).
    for (const std::string& pv : telling.pvs)
        fields.push_back("PHAROLUX_PV=" + pv);
    for (const std::string& recipient : telling.recipients)
        fields.push_back("PHAROLUX_RECIPIENT=" + recipient);
    if (!telling.detail.empty())
        fields.push_back("PHAROLUX_DETAIL=" + telling.detail);
    return fields;
}

void TellingJournal::record(const Telling& telling)
{
    if (journal) {
        const std::vector<std::string> entry = fields(telling);
        std::vector<iovec> parts;
        parts.reserve(entry.size());
        // The parts point into the strings of entry, which must stay unchanged until the send
        // returns. The cast is needed because iovec takes a non-const pointer.
        for (const std::string& field : entry)
            parts.push_back(iovec{const_cast<char*>(field.data()), field.size()});
        const int sent = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
        if (sent >= 0)
            return;
        // A journal that does not take it still leaves the line on the stream.
    }
    // Keeps the lines of two threads from mixing; the journal branch works on local data and takes
    // no lock.
    std::lock_guard<std::mutex> lock(mutex);
    std::cout << NoticeText::timeText(telling.at) + ": " + telling.line() << std::endl;
}

} // namespace Pharolux
