// pharolux-publish's arguments and the message they make, in-process.
#include "alarmstatemessage.h"
#include "publishcommandline.h"

#include <gtest/gtest.h>

using Pharolux::AlarmStateMessage;
using Pharolux::PublishCommandLine;
using Action = PublishCommandLine::Action;

namespace {

// The arguments are those after the program's name, which is not part of the list.
PublishCommandLine::Parsed parse(const std::vector<std::string>& arguments)
{
    return PublishCommandLine::parse(arguments);
}

// The refusal of a misuse, which must name what was wrong.
std::string problemOf(const std::vector<std::string>& arguments)
{
    // Checks what holds for every refusal and then returns its text, so that each test looks only
    // for its own words. These are EXPECT checks because ASSERT cannot be used in a function that
    // returns a value. The text must be one line.
    const PublishCommandLine::Parsed parsed = parse(arguments);
    EXPECT_EQ(parsed.action, Action::Misuse);
    EXPECT_NE(parsed.problem, "");
    EXPECT_EQ(parsed.problem.find('\n'), std::string::npos) << parsed.problem;
    return parsed.problem;
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(PublishCommandLine, AStateWithTheSettingsDefaults)
{
    const PublishCommandLine::Parsed parsed = parse({"det:hv", "MAJOR"});
    ASSERT_EQ(parsed.action, Action::Publish) << parsed.problem;
    EXPECT_EQ(parsed.request.pvName, "det:hv");
    EXPECT_EQ(parsed.request.severity, "MAJOR");
    // The status was left out and follows from the severity: MAJOR gives HIHI_ALARM, and OK gives
    // NO_ALARM in the next test.
    EXPECT_EQ(parsed.request.status, "HIHI_ALARM");
    EXPECT_FALSE(parsed.request.idle);
    // Empty broker and topic mean "not given"; parsing does not fill them in from the settings.
    EXPECT_EQ(parsed.request.brokerURI, "");
    EXPECT_EQ(parsed.request.topic, "");
}

// Options may stand between the positional arguments, and a value may follow as the next argument
// or after an equals sign. The severity is turned into capitals, while the status "LOLO" is taken
// as it is, without an "_ALARM" added.
TEST(PublishCommandLine, BrokerTopicAndStatusAsGiven)
{
    const PublishCommandLine::Parsed parsed
        = parse({"--broker", "tcp://127.0.0.1:61616", "det:hv", "--topic=TEST.ALARM", "minor_ack", "LOLO"});
    ASSERT_EQ(parsed.action, Action::Publish) << parsed.problem;
    EXPECT_EQ(parsed.request.brokerURI, "tcp://127.0.0.1:61616");
    EXPECT_EQ(parsed.request.topic, "TEST.ALARM");
    EXPECT_EQ(parsed.request.severity, "MINOR_ACK");
    EXPECT_EQ(parsed.request.status, "LOLO");

    // The colons, commas and brackets of a failover URI must come through the joined form
    // unchanged.
    const PublishCommandLine::Parsed joined = parse({"--broker=failover:(tcp://a:1,tcp://b:2)", "x", "OK"});
    ASSERT_EQ(joined.action, Action::Publish) << joined.problem;
    EXPECT_EQ(joined.request.brokerURI, "failover:(tcp://a:1,tcp://b:2)");
    EXPECT_EQ(joined.request.status, "NO_ALARM");
}

TEST(PublishCommandLine, EverySeverityOfTheAlarmServerInAnyCase)
{
    for (const std::string word : {"OK", "MINOR", "MAJOR", "INVALID", "UNDEFINED", "MINOR_ACK", "MAJOR_ACK",
                                    "INVALID_ACK", "UNDEFINED_ACK"}) {
        const PublishCommandLine::Parsed parsed = parse({"pv", word});
        EXPECT_EQ(parsed.action, Action::Publish) << word << ": " << parsed.problem;
        EXPECT_EQ(parsed.request.severity, word);
        std::string lower = word;
        // std::tolower is defined only for EOF and values that fit an unsigned char, hence the
        // cast before the call; the second cast brings the int result back to char.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // However the word was typed, the request has it in capitals, so "minor_ack" comes back as
        // "MINOR_ACK".
        EXPECT_EQ(parse({"pv", lower}).request.severity, word);
    }
}

TEST(PublishCommandLine, OtherWordsAreNoSeverity)
{
    // These are near misses: a suffix without its word, a trailing space that is not trimmed, the
    // empty word, and NO_ALARM, which is a status. OK_ACK is refused too, since there is no
    // acknowledged form of OK.
    for (const std::string word : {"FOO", "HIGH", "MAJOR_", "_ACK", "OK_ACK", "", "MAJOR ", "NO_ALARM"}) {
        const std::string problem = problemOf({"det:hv", word});
        EXPECT_TRUE(holds(problem, "'" + word + "' is no severity")) << problem;
        // The refusal says which words are taken.
        EXPECT_TRUE(holds(problem, "MINOR, MAJOR, INVALID or UNDEFINED raise")) << problem;
        // The refusal has to explain clearing and acknowledging as well as raising, so that the
        // user can correct the call from this text alone.
        EXPECT_TRUE(holds(problem, "OK clears")) << problem;
        EXPECT_TRUE(holds(problem, "MAJOR_ACK")) << problem;
    }
}

TEST(PublishCommandLine, MissingPvOrSeverity)
{
    EXPECT_TRUE(holds(problemOf({}), "no PV and no severity"));
    EXPECT_TRUE(holds(problemOf({"MAJOR"}), "no PV given"));
    // The option takes "T" as its value, which leaves "ok" alone; it is known as a severity in
    // lower case too, so the PV is what is missing.
    EXPECT_TRUE(holds(problemOf({"--topic", "T", "ok"}), "no PV given"));
    EXPECT_TRUE(holds(problemOf({"det:hv"}), "no severity given for the PV det:hv"));
    EXPECT_TRUE(holds(problemOf({"", "MAJOR"}), "the PV name is empty"));
    EXPECT_TRUE(holds(problemOf({"epics://", "MAJOR"}), "the PV name is empty"));
    // PV, severity and status are the most that is taken, and the fourth word is the one named in
    // the refusal.
    EXPECT_TRUE(holds(problemOf({"a", "MAJOR", "S", "more"}), "too many arguments: 'more'"));
}

TEST(PublishCommandLine, OptionsThatAreRefused)
{
    EXPECT_TRUE(holds(problemOf({"--bogus", "pv", "OK"}), "unknown option '--bogus'"));
    // An option is recognised after the PV and severity too, so "-x" is not taken for a status.
    EXPECT_TRUE(holds(problemOf({"pv", "OK", "-x"}), "unknown option '-x'"));
    EXPECT_TRUE(holds(problemOf({"pv", "OK", "--topic"}), "--topic needs a value"));
    // A value that is there but empty gets a different text from one that is missing, as in the
    // line above.
    EXPECT_TRUE(holds(problemOf({"--broker=", "pv", "OK"}), "--broker needs a value that is not empty"));
    EXPECT_TRUE(holds(problemOf({"--topic", "A", "--topic", "B", "pv", "OK"}), "--topic is given twice"));
    EXPECT_TRUE(holds(problemOf({"--idle", "--idle"}), "--idle is given twice"));
    EXPECT_TRUE(holds(problemOf({"--idle", "det:hv"}), "names no PV"));
    EXPECT_TRUE(holds(problemOf({"--help", "pv", "OK"}), "--help goes alone"));
    // With two options that each go alone, the refusal names the one given first.
    EXPECT_TRUE(holds(problemOf({"--version", "--help"}), "--version goes alone"));
}

// Without the double dash, "-det:hv" would be taken for an option, like "-x" in the test above.
// After it, words are positional even with a leading dash, while options before it still count.
TEST(PublishCommandLine, PvNamesThatLookLikeOptionsAfterTheDoubleDash)
{
    const PublishCommandLine::Parsed parsed = parse({"--topic", "T", "--", "-det:hv", "MAJOR"});
    ASSERT_EQ(parsed.action, Action::Publish) << parsed.problem;
    EXPECT_EQ(parsed.request.pvName, "-det:hv");
    EXPECT_EQ(parsed.request.topic, "T");
}

TEST(PublishCommandLine, IdleHelpAndVersion)
{
    // The idle message concerns no PV, so the request is complete without a PV or severity, and a
    // topic may still be given.
    const PublishCommandLine::Parsed idle = parse({"--idle", "--topic", "T"});
    ASSERT_EQ(idle.action, Action::Publish) << idle.problem;
    EXPECT_TRUE(idle.request.idle);
    EXPECT_EQ(parse({"--help"}).action, Action::Help);
    EXPECT_EQ(parse({"-h"}).action, Action::Help);
    EXPECT_EQ(parse({"--version"}).action, Action::Version);
    EXPECT_EQ(PublishCommandLine::version(), "pharolux-publish " PHAROLUX_VERSION);
}

TEST(PublishCommandLine, TheHelpSaysWhatItIsFor)
{
    const std::string usage = PublishCommandLine::usage("pharolux-publish");
    // The usage text has to begin with the short usage line, on a line of its own, so the two
    // cannot drift apart.
    EXPECT_EQ(usage.rfind(PublishCommandLine::usageLine("pharolux-publish") + "\n", 0), 0u) << usage;
    EXPECT_TRUE(holds(usage, "Meant for a test topic or a test setup")) << usage;
    for (const char* part : {"--broker URI", "--topic TOPIC", "--idle", "PHAROLUXCONFIG", "ActiveMQURI",
                             "ActiveMQTopicName", "ActiveMQUsername", "Exit status"})
        EXPECT_TRUE(holds(usage, part)) << part;
    // Within 100 columns, for a terminal.
    std::size_t start = 0;
    // Goes from newline to newline: for "ab\ncd\n" start and end are 0 and 2, then 3 and 5, and
    // each length is 2 without the newline. Text after the last newline would not be measured.
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 100u) << usage.substr(start, end - start);
}

TEST(AlarmStateMessage, TheItemsOfAStateAndOfTheIdleMessage)
{
    const AlarmStateMessage state = AlarmStateMessage::state("det:hv", "MAJOR", "HIHI_ALARM");
    // The items are compared in order, which is why the check of the scheme below can find NAME at
    // index 1.
    const AlarmStateMessage::Items expected
        = {{"TEXT", "STATE"}, {"NAME", "epics://det:hv"}, {"SEVERITY", "MAJOR"}, {"STATUS", "HIHI_ALARM"}};
    EXPECT_EQ(state.items(), expected);
    EXPECT_FALSE(state.isIdle());
    // The description shows the PV as it was given here, without the scheme that the NAME item
    // carries. The program ends its "Published on topic" line with the same text.
    EXPECT_EQ(state.describe(), "det:hv MAJOR (HIHI_ALARM)");
    // A name given with its scheme keeps it once.
    EXPECT_EQ(AlarmStateMessage::state("epics://det:hv", "OK", "").items()[1].second, "epics://det:hv");

    const AlarmStateMessage idle = AlarmStateMessage::idle();
    EXPECT_EQ(idle.items(), (AlarmStateMessage::Items{{"TEXT", "IDLE"}}));
    EXPECT_TRUE(idle.isIdle());
    EXPECT_EQ(idle.describe(), "idle");
}

} // namespace
