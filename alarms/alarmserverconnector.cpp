#include "alarmserverconnector.h"

#include "alarmacknowledger.h"
#include "alarmclip.h"
#include "alarmranking.h"
#include "alarmscheduler.h"
#include "alarmwatcher.h"
#include "blindnessannouncer.h"
#include "desktopchannel.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "exitwithoutteardown.h"
#include "flashlight.h"
#include "mailchannel.h"
#include "pairconfiguration.h"
#include "pairwatch.h"
#include "statekeeper.h"
#include "stoprequest.h"

#include <ctime>
#include <iostream>
#include <stdexcept>

namespace Pharolux {

namespace {

// How long an orderly stop lets an e-mail or a desktop notification under way
// finish. With a second for the threads and one for the relay, the stop stays
// within about 13 s, whatever a server does.
const std::chrono::seconds notificationGracePeriod(10);

// Desktop mode mails nothing: a channel that is never handed a mail.
std::unique_ptr<MailChannel> unsentMail()
{
    const auto none = [] { return EMailSender::Delivery{EMailSender::Outcome::Permanent, {}, {}, {}}; };
    return std::make_unique<MailChannel>([none](std::vector<AlarmStatusEntry>) { return none(); },
                                         [none](const EMailSender::Notice&) { return none(); },
                                         [none](std::vector<AlarmStatusEntry>) { return none(); });
}

} // namespace

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts)
    : AlarmServerConnector(desktopMode, beedoAlarm, parts, AlarmSettings::fromConfiguration())
{
}

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts,
                                           const AlarmSettings& settings)
    : AlarmServerConnector(desktopMode, beedoAlarm, parts, forMode(settings, desktopMode), ForMode())
{
}

AlarmSettings AlarmServerConnector::forMode(const AlarmSettings& settings, bool desktopMode)
{
    if (!desktopMode)
        return settings;
    // A console subscribes plainly beside the daemon on the same settings:
    // the durable subscription is the daemon's (the broker takes one
    // connection per client id), and so is the pair, which elects who mails.
    AlarmSettings desktop = settings;
    desktop.clientId.clear();
    desktop.subscriptionName.clear();
    desktop.durable = false;
    desktop.pairQueue.clear();
    return desktop;
}

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts,
                                           const AlarmSettings& settings, ForMode)
    : runsThreads(parts == Parts::Everything)
    , mailSender(desktopMode ? nullptr : std::make_unique<EMailSender>(settings.mailServer))
    , mailChannel(mailSender ? std::make_unique<MailChannel>(*mailSender) : unsentMail())
    , desktopChannel(std::make_unique<DesktopChannel>())
    , scheduler(std::make_unique<AlarmScheduler>(statusMap, *mailChannel, *desktopChannel, settings, desktopMode,
                                                 beedoAlarm))
    , blindness(std::make_unique<BlindnessAnnouncer>(*mailChannel, *desktopChannel, settings, desktopMode))
    , keeper(std::make_unique<StateKeeper>(statusMap, *scheduler, *blindness, *mailChannel, *desktopChannel,
                                           settings))
    , watcher(std::make_unique<AlarmWatcher>(statusMap, *scheduler, *blindness, *keeper, *mailChannel,
                                             *desktopChannel, [this] { return now(); }, [this] { return wallNow(); },
                                             settings.durable, static_cast<long>(std::time(nullptr))))
    , relay(std::make_unique<FlashLight>(settings.relayDevice))
    , flashLight(
          desktopMode ? 0 : settings.laboratoryDelay,
          [light = relay.get()](bool on, bool reportFailure) { return light->switchTo(on, reportFailure); },
          [light = relay.get()] { return light->deviceReplaced(); })
    , instance(settings.pairInstance)
{
    // The clip is reached through what the host installed; the daemon links
    // none. Asked for without one, desktop mode would stay silent.
    if (runsThreads && desktopMode && beedoAlarm && !AlarmClip::installed())
        throw std::logic_error("The \"beedo\" optoacoustic alarm needs its clip installed (AlarmClip::install) "
                               "before the connector is built!");
    if (!desktopMode && beedoAlarm)
        throw std::logic_error("The \"beedo\" optoacoustic alarm can only be used in desktop mode!");
    mailChannel->setLog(&history, mailSender ? mailSender->recipients() : std::vector<std::string>());
    desktopChannel->setLog(&history);
    desktopChannel->setOfferAcknowledge(runsThreads && settings.acknowledgeFromNotification);
    flashLight.setLog(&history);
    watcher->setOnPass([this](StatusBoard::View& view) {
        view.flashLightInUse = flashLightInUse();
        view.flashLightWanted = flashLight.isOn();
        view.relay = flashLight.state();
        view.flashLightTesting = flashLight.testing();
        board.post(view);
    });
    {
        TestAlert::Parts parts;
        parts.sender = mailSender.get();
        parts.mailInUse = settings.emailDelay != 0;
        parts.desktopInUse = settings.desktopDelay != 0;
        parts.light = runsThreads && !desktopMode && flashLight.inUse() ? &flashLight : nullptr;
        parts.lightOff = desktopMode ? "desktop mode leaves the flash light alone"
                                     : "the flash light is off (LaboratoryNotificationTimeout is 0)";
        parts.host = settings.pairInstance;
        parts.log = &history;
        // In a pair only the leader mails, tests too.
        parts.mailHeldBy = [this]() -> std::optional<std::string> {
            const std::optional<PairLink::View> view = pairView();
            if (!view || view->leading)
                return std::nullopt;
            return view->leader ? *view->leader + " leads the pair and mails; " + instance + " stands by"
                                : "no instance of the pair leads now; " + instance + " stands by";
        };
        testAlert = std::make_unique<TestAlert>(std::move(parts));
    }
    // Desktop mode mails nothing: a pair elects who mails.
    const bool inPair = !desktopMode && settings.inPair();
    if (inPair) {
        if (const std::optional<std::string> problem = PairConfiguration::problem(settings))
            throw std::runtime_error(*problem);
        pair = std::make_unique<PairWatch>(*mailChannel, *desktopChannel, settings.pairInstance,
                                           settings.emailDelay != 0, settings.desktopDelay != 0);
        watcher->setPair(pair.get());
        mailChannel->setOnAccepted([watch = pair.get()](const MailChannel::Accepted& accepted) {
            watch->told(accepted);
        });
    }
    if (!runsThreads)
        return;
    watcher->setIntakeReady(false);

    // Under a durable subscription the broker keeps the changes while the
    // daemon is away, so the map saved at the last stop can be brought up to
    // date: it is restored before the subscription delivers them. Without
    // one, a saved map could never be brought up to date and is not kept;
    // what the daemon must not forget of itself is kept either way.
    // Desktop mode keeps a state of its own, so that a console runs beside
    // the daemon on the same settings.
    const std::string statusFile = desktopMode ? StatusMapStore::desktopModePath(settings.configFileLocation)
                                               : StatusMapStore::defaultPath(settings.configFileLocation);
    stateLock = std::make_unique<StateLock>(statusFile + ".lock", desktopMode ? "Pharolux console" : "Pharolux daemon");
    useStatusFile(statusFile, settings.durable);

    // What a server took is taken in (and saved) at once, not at the next
    // pass: a crash meanwhile would have it told again.
    const std::shared_ptr<Wakeup> wakeup = threads.watcherWakeup();
    mailChannel->setOnAttemptEnded([wakeup] { wakeup->wake(); });
    desktopChannel->setOnShowEnded([wakeup] { wakeup->wake(); });

    // The threads run before the broker answers: a daemon that waits for its
    // broker at start is blind too, and must be able to say so.
    watcher->watchLink(nullptr);
    DesktopNotification::initialise();
    notificationsInitialised = true;
    threads.start([this] { checkStatusMap(); },
                  desktopMode ? PassThreads::Pass() : PassThreads::Pass([this] { operateFlashLight(); }));
    try {
        AlarmSettings linkSettings = settings;
        if (!inPair)
            linkSettings.pairQueue.clear();
        // A console outlives a lost broker and connects again; the daemon's
        // service manager starts it again instead.
        cmsClient.emplace(*this, linkSettings,
                          desktopMode ? CMSClient::WhenLost::Report : CMSClient::WhenLost::StopTheProcess);
    } catch (...) {
        // Nothing may be left running; see Daemon::~Daemon for why a
        // notification stuck in a server call ends the process at once.
        if (!shutdown())
            exitWithoutTeardown(StopRequest::isRaised() ? StopRequest::exitStatus() : 1);
        throw;
    }
    watcher->setLink(&*cmsClient);
    if (AlarmAcknowledger* acknowledger = cmsClient->acknowledger()) {
        acknowledger->setLog(&history);
        watcher->setAcknowledger(acknowledger);
    }
    if (pair)
        pair->setLink(cmsClient->pairLink());
    watcher->setIntakeReady(true);
}

AlarmServerConnector::~AlarmServerConnector()
{
    shutdown();
    // No message may arrive once the map is being torn down.
    cmsClient.reset();
}

bool AlarmServerConnector::shutdown()
{
    if (stopped)
        return !leftBehind;
    stopped = true;
    threads.stop();

    if (flashLightInUse() && !flashLight.switchOff())
        std::cerr << "The flash light could not be switched off before stopping; it may still be on." << std::endl;

    // One deadline for both channels: they wait side by side, while the
    // subscription is closed.
    const auto deadline = NotificationWorker::Clock::now() + notificationGracePeriod;
    // A last look: a blindness that has become due (a broker lost for good
    // ends the daemon) still goes out within the grace period.
    watcher->lastLook();
    // No message may change the map after it is saved for the last time.
    watcher->setLink(nullptr);
    watcher->setAcknowledger(nullptr);
    if (pair)
        pair->setLink(nullptr);
    cmsClient.reset();

    const bool mailEnded = mailChannel->stop(deadline);
    const bool desktopEnded = desktopChannel->stop(deadline);
    const bool testEnded = testAlert->stop(deadline);
    if (!testEnded)
        std::cerr << "Stopping while a test alert is still stuck in a server call." << std::endl;
    if (!mailEnded)
        std::cerr << "Stopping while an e-mail is still stuck in a server call." << std::endl;
    if (!desktopEnded)
        std::cerr << "Stopping while a desktop notification is still stuck in a server call." << std::endl;
    // libnotify must not be taken down under a call that still runs.
    if (notificationsInitialised && desktopEnded) {
        DesktopNotification::shutdown();
        notificationsInitialised = false;
    }

    // What was told within the grace period is saved as told; what was not
    // is told again after a restart.
    watcher->lastSave(desktopEnded);

    leftBehind = !mailEnded || !desktopEnded || !testEnded;
    return !leftBehind;
}

void AlarmServerConnector::notifyStatusChange(AlarmStatusEntry entry)
{
    statusMap.take(entry, now());
}

bool AlarmServerConnector::checkSeverityString(const std::string& severity)
{
    return StatusMap::isQuiet(severity);
}

std::vector<AlarmServerConnector::StandingAlarm> AlarmServerConnector::standingAlarms(std::size_t limit)
{
    std::vector<StandingAlarm> all;
    {
        StatusMap::Lock lock = statusMap.lock();
        all.reserve(statusMap.size());
        statusMap.walkLettingIntakeIn(
            lock,
            [&all](const std::pair<const std::string, StatusMap::Standing>& standing) {
                all.push_back({standing.second.entry, standing.second.arrival.emailToldAt != LONG_MIN,
                               standing.second.arrival.desktopToldAt != LONG_MIN});
                return true;
            },
            StatusMap::Fetch::Texts);
    }
    if (all.size() <= limit)
        return all;
    std::vector<AlarmStatusEntry> entries;
    entries.reserve(all.size());
    for (const StandingAlarm& alarm : all)
        entries.push_back(alarm.entry);
    std::vector<StandingAlarm> pressing;
    pressing.reserve(limit);
    for (std::size_t index : AlarmRanking::mostPressingFirst(entries)) {
        if (pressing.size() == limit)
            break;
        pressing.push_back(all[index]);
    }
    return pressing;
}

bool AlarmServerConnector::acknowledge(std::vector<std::string> pvs, std::string* why)
{
    AlarmAcknowledger* acknowledger = cmsClient ? cmsClient->acknowledger() : nullptr;
    if (!acknowledger) {
        if (why)
            *why = !cmsClient ? "there is no link to the message broker to send it over"
                              : "acknowledging is off (AcknowledgeFromNotification)";
        return false;
    }
    if (pvs.empty())
        return true;
    acknowledger->acknowledge(std::move(pvs));
    return true;
}

void AlarmServerConnector::silenceClip()
{
    scheduler->silenceClip();
}

void AlarmServerConnector::setDesktopShownElsewhere(bool elsewhere)
{
    scheduler->setDesktopShownElsewhere(elsewhere);
}

std::optional<PairLink::View> AlarmServerConnector::pairView() const
{
    if (!pair || !cmsClient || !cmsClient->pairLink())
        return std::nullopt;
    return cmsClient->pairLink()->view();
}

bool AlarmServerConnector::sendTest(std::vector<TestAlert::Channel> channels, TestAlert::Done done)
{
    return testAlert->start(std::move(channels), std::move(done));
}

std::map<std::string, AlarmStatusEntry> AlarmServerConnector::getStatusMapCopy()
{
    return statusMap.copy();
}

void AlarmServerConnector::setClock(std::function<long()> newClock)
{
    clock = std::move(newClock);
}

long AlarmServerConnector::now() const
{
    // Monotonic: a step of the wall clock (NTP at boot, a manual change) must
    // neither hold back nor fire the delays.
    if (clock)
        return clock();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

long AlarmServerConnector::wallNow() const
{
    return static_cast<long>(std::time(nullptr));
}

bool AlarmServerConnector::threadsMakingProgress(std::chrono::steady_clock::duration limit) const
{
    const auto at = std::chrono::steady_clock::now();
    if (!threads.running())
        return true;
    if (!threads.makingProgress(at, limit))
        return false;
    // The link watched is the connector's own subscription once it is up.
    if (!runsThreads || !watcher->link())
        return true;
    return at - cmsClient->getReaderHeartbeat() <= limit;
}

void AlarmServerConnector::checkStatusMap()
{
    watcher->pass();
}

void AlarmServerConnector::watchLink(const CMSClient* client)
{
    watcher->watchLink(client);
}

void AlarmServerConnector::useStatusFile(const std::string& path, bool withAlarms)
{
    keeper->use(path, withAlarms, now(), wallNow());
}

bool AlarmServerConnector::waitForNotificationThreads(std::chrono::milliseconds limit)
{
    const auto deadline = NotificationWorker::Clock::now() + limit;
    const bool mailIdle = mailChannel->waitIdle(deadline);
    return desktopChannel->waitIdle(deadline) && mailIdle;
}

bool AlarmServerConnector::flashLightInUse() const
{
    // A laboratory delay of 0 switches the light off as a channel: the relay
    // is then never driven, so a host without one hears nothing of it.
    return runsThreads && flashLight.inUse();
}

void AlarmServerConnector::operateFlashLightStep()
{
    // The count and the episode start are read without the lock.
    flashLight.step(now(), watcher->isIntakeReady() && statusMap.count() != 0, statusMap.episodeStart());
}

void AlarmServerConnector::operateFlashLight()
{
    operateFlashLightStep();
}

} // namespace Pharolux
