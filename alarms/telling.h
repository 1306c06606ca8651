#ifndef PHAROLUX_TELLING_H
#define PHAROLUX_TELLING_H

#include <cstddef>
#include <string>
#include <vector>

namespace Pharolux {

// One thing the daemon told people, or tried to: an alarm mail, a reminder,
// an all-clear, an announcement about the daemon itself or a test, on one
// channel, with what became of it. Written down once per outcome, so that
// "who was told what and when" has one answer.
struct Telling
{
    enum class Channel { EMail, Desktop, FlashLight };
    // An acknowledgement is not told to people: it is what a person did
    // through a channel, sent on to the alarm server.
    enum class Kind { Alarm, Reminder, AllClear, Announcement, Test, Acknowledgement };
    enum class Outcome {
        Accepted,       // the server took the mail for every recipient it names
        AcceptedInPart, // for some; the others are owed it
        Failed,         // a passing fault: tried again
        Refused,        // for good: not tried again
        GivenUp,        // after trying for too long
        Shown,          // the notification server took it
        NotShown,       // it did not: shown again while it matters
        Switched,       // the relay took the command
        NotSwitched,    // it did not: commanded again
        NotSent,        // not tried at all (another instance mails, the channel is off)
    };

    Channel channel = Channel::EMail;
    Kind kind = Kind::Alarm;
    Outcome outcome = Outcome::Accepted;
    // The mail's subject, the notification's summary, or what the light did.
    std::string subject;
    // The PVs it named (at most pvLimit of them) and how many it told of.
    std::vector<std::string> pvs;
    std::size_t pvCount = 0;
    // Who took it (mail); empty for the other channels.
    std::vector<std::string> recipients;
    // Which try of the same thing this was, from 1.
    unsigned int attempt = 1;
    // Why it failed, or what comes next; may be empty.
    std::string detail;
    // Wall clock, seconds since the epoch.
    long at = 0;

    // A storm lists a hundred thousand PVs: a record names the first ones.
    static constexpr std::size_t pvLimit = 100;
    // Names the PVs given, up to the limit, and counts them all.
    void setPvs(const std::vector<std::string>& names);

    static const char* channelName(Channel channel);
    static const char* kindName(Kind kind);
    static const char* outcomeName(Outcome outcome);
    // Whether people were reached.
    static bool reached(Outcome outcome);

    // The record as one line for people, without a time stamp.
    std::string line() const;
};

} // namespace Pharolux

#endif
