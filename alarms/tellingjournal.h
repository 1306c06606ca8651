#ifndef PHAROLUX_TELLINGJOURNAL_H
#define PHAROLUX_TELLINGJOURNAL_H

#include "tellinglog.h"

#include <mutex>
#include <string>
#include <vector>

namespace Pharolux {

// Writes each record to the systemd journal with fields of its own
// (PHAROLUX_CHANNEL, PHAROLUX_KIND, PHAROLUX_OUTCOME, a PHAROLUX_PV and a
// PHAROLUX_RECIPIENT per name, ...), so that journalctl can be asked who was
// told what and when; where standard output does not go to the journal (the
// daemon started by hand, a test), the record's line goes to standard output
// with a time stamp instead.
class TellingJournal : public TellingLog
{
public:
    // Looks once whether standard output is the journal's stream.
    TellingJournal();

    void record(const Telling& telling) override;

    bool toJournal() const { return journal; }
    // The journal's fields of a record, "NAME=value" each.
    static std::vector<std::string> fields(const Telling& telling);
    // Whether systemd connected standard output to the journal: its stream's
    // device and inode are in JOURNAL_STREAM.
    static bool standardOutputIsJournal();

private:
    const bool journal;
    std::mutex mutex;
};

} // namespace Pharolux

#endif
