#ifndef PHAROLUX_EPISODEMAILED_H
#define PHAROLUX_EPISODEMAILED_H

#include "alarmstatusentry.h"
#include "mailoutlet.h"

#include <string>
#include <vector>

namespace Pharolux {

// The PVs that alarm mails of the current episode told of, for its all-clear:
// in name order, each once. It keeps the entries of the lists the e-mail
// channel delivered rather than copies of their names, and finds a PV it
// already holds by its texts before it reads a name (then by a search that
// starts where the last one ended), so that taking in a mail of 100,000 PVs,
// or a reminder of them, neither copies nor compares 100,000 names.
class EpisodeMailed
{
public:
    // Takes in a delivered list (in name order, each name once); true when it
    // held a PV not yet here.
    bool add(std::vector<MailOutlet::Waiting> delivered);
    // The same for names alone (as restored from disk), in any order.
    void addNames(const std::vector<std::string>& names);

    std::vector<std::string> names() const;
    bool empty() const { return entries.empty(); }
    void swap(EpisodeMailed& other) { entries.swap(other.entries); }

private:
    std::vector<AlarmStatusEntry> entries;
};

} // namespace Pharolux

#endif
