#ifndef PHAROLUX_TESTALERT_H
#define PHAROLUX_TESTALERT_H

#include "notificationworker.h"
#include "telling.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

class EMailSender;
class FlashLightReconciler;
class TellingLog;

// A test alert that an operator asks of the running daemon, to see that each
// channel reaches people: a mail marked as a test to the configured
// recipients, a desktop notification marked as a test, the flash light on for
// a few seconds and off again. Each goes its own way beside the alarms' own:
// the mail through a sender and a thread of its own, so that it never holds
// up an alarm mail; the light through the flash-light thread, which never
// switches off a light that alarms hold on. The outcome of each channel goes
// back to the caller and into the record of what was told.
class TestAlert
{
public:
    // Named as the record of what was told names them.
    using Channel = Telling::Channel;
    enum class Result { Passed, Failed, Skipped };
    struct Outcome
    {
        Channel channel;
        Result result;
        std::string detail;
    };
    using Done = std::function<void(const std::vector<Outcome>&)>;

    struct Parts
    {
        // Null where no mail goes (desktop mode).
        EMailSender* sender = nullptr;
        // Whether the channel tells people anything at all (a delay of 0 switches it off).
        bool mailInUse = false;
        bool desktopInUse = false;
        // Null where the light is left alone; its thread runs the test.
        FlashLightReconciler* light = nullptr;
        // Why this instance may not mail now (another instance of its pair
        // leads); empty when it may.
        std::function<std::optional<std::string>()> mailHeldBy;
        // The host named in the texts.
        std::string host;
        TellingLog* log = nullptr;
        // Why the light is left alone, when it is.
        std::string lightOff;
    };

    // How long the light stays on for a test.
    static constexpr long lightSeconds = 5;

    explicit TestAlert(Parts parts);
    ~TestAlert();

    TestAlert(const TestAlert&) = delete;
    TestAlert& operator=(const TestAlert&) = delete;

    // Tests the channels given (all three when none are), in that order;
    // done is called once, on one of the test's threads, with an outcome for
    // each. False, and done is not called, while a test runs.
    bool start(std::vector<Channel> channels, Done done);
    bool running() const;

    // At the stop: waits for a test under way until the deadline; true when
    // none is left running.
    bool stop(NotificationWorker::Clock::time_point deadline);

    static const char* resultName(Result result);

private:
    struct Run;
    void finish(const std::shared_ptr<Run>& run, Outcome outcome);
    void tell(Channel channel, Telling::Outcome outcome, const std::string& subject, const std::string& detail,
              const std::vector<std::string>& recipients = {}) const;
    Outcome mailTest(long askedAt) const;

    Parts parts;
    std::shared_ptr<Run> current;
    NotificationWorker mailWorker;
    NotificationWorker desktopWorker;
};

} // namespace Pharolux

#endif
