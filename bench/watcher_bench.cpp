// The watcher's pass over many standing alarms, with every delay set and the
// e-mail due: how long the status map stays locked (and message intake held
// back). Also how the e-mail text grows with the number of PVs.
//
//   PHAROLUXCONFIG=settings.ini [WATCHER_BENCH_STATE=path] [WATCHER_BENCH_ORDER=shuffled]
//       [WATCHER_BENCH_TRICKLE=1] watcher_bench COUNT REPEATS
//
// The settings set the desktop, e-mail and laboratory delays and an SMTP
// server that refuses connections (the attempt fails at once and the e-mail
// waits for its next attempt; the pass is what is timed). Run it with a
// notification server on the session bus (run_watcher_bench.sh does), so that
// the desktop notification is shown and not due again at every pass. The
// connector runs on a clock of the bench's own, moved on past every delay
// after the map is filled. The alarms come in name order, or shuffled as an
// alarm server sends them (the map's nodes then lie in memory out of name
// order, which is how the walks of a daemon that has run a while find them).
// With WATCHER_BENCH_TRICKLE a new alarm comes before each later pass.

#include "alarmserverconnector.h"
#include "alarmstatusentry.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "intakeprobe.h"
#include "mimepart.h"
#include "mimetext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// PV names as long as real ones.
std::string pvName(std::size_t n)
{
    char name[64];
    std::snprintf(name, sizeof name, "DET:SECTOR%02zu:HV:CHANNEL%06zu:VMON", n % 40, n);
    return name;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void show(const char* what, const std::vector<double>& values)
{
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    std::cout << std::fixed << std::setprecision(2) << what << ": median " << median(values) << " ms, min " << *least
              << ", max " << *most << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: watcher_bench COUNT REPEATS" << std::endl;
        return 2;
    }
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const int repeats = std::atoi(argv[2]);

    const char* order = std::getenv("WATCHER_BENCH_ORDER");
    const bool shuffled = order && std::string(order) == "shuffled";
    const bool trickle = std::getenv("WATCHER_BENCH_TRICKLE") != nullptr;
    std::vector<std::size_t> arrivals(count);
    for (std::size_t n = 0; n < count; ++n)
        arrivals[n] = n;

    Pharolux::DesktopNotification::initialise();
    std::vector<double> fill, duePass, outcomePass, laterPass, laterSlowest, dueHeld, outcomeHeld, laterHeld;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        Pharolux::AlarmServerConnector connector(false, false, Pharolux::AlarmServerConnector::Parts::StatusMapOnly);
        // Under a durable subscription the watcher also copies the map to save it.
        if (const char* state = std::getenv("WATCHER_BENCH_STATE"))
            connector.useStatusFile(state + std::to_string(repeat));
        std::atomic<long> now{1000};
        connector.setClock([&now] { return now.load(); });

        if (shuffled) {
            std::mt19937 random(static_cast<unsigned int>(repeat));
            std::shuffle(arrivals.begin(), arrivals.end(), random);
        }
        auto start = Clock::now();
        for (std::size_t n : arrivals)
            connector.notifyStatusChange(Pharolux::AlarmStatusEntry(pvName(n), "MAJOR", "HIHI_ALARM"));
        fill.push_back(millisSince(start));

        now += 3600; // past every delay
        {
            Pharolux::IntakeProbe probe(connector, pvName(count / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            start = Clock::now();
            connector.checkStatusMap(); // the desktop notification and the e-mail fall due for every PV
            duePass.push_back(millisSince(start));
            dueHeld.push_back(probe.stop());
        }
        connector.waitForNotificationThreads(std::chrono::seconds(60));
        for (int pass = 0; pass < 10; ++pass) {
            now += 1;
            // A new alarm before each later pass: in an episode that old it is
            // due for the e-mail at once, and joins the mail that waits.
            if (trickle && pass > 0)
                connector.notifyStatusChange(Pharolux::AlarmStatusEntry(pvName(count + static_cast<std::size_t>(pass)),
                                                                        "MAJOR", "HIHI_ALARM"));
            Pharolux::IntakeProbe probe(connector, pvName(count / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            start = Clock::now();
            connector.checkStatusMap();
            (pass == 0 ? outcomePass : laterPass).push_back(millisSince(start));
            (pass == 0 ? outcomeHeld : laterHeld).push_back(probe.stop());
            connector.waitForNotificationThreads(std::chrono::seconds(60));
        }
        laterSlowest.push_back(*std::max_element(laterPass.end() - 9, laterPass.end()));
        connector.shutdown();
    }
    Pharolux::DesktopNotification::shutdown();
    std::cout << count << " standing alarms" << (shuffled ? " (come in shuffled)" : " (come in name order)") << ", "
              << repeats << " repeats" << std::endl;
    show("filling the map", fill);
    show("pass that finds the desktop notification and the e-mail due for all", duePass);
    show("  longest wait of an intake call during it", dueHeld);
    show("next pass (takes in that the notification was shown)", outcomePass);
    show("  longest wait of an intake call during it", outcomeHeld);
    show("later passes (all notified, the e-mail waiting for its next attempt)", laterPass);
    show("  longest wait of an intake call during them", laterHeld);
    // With reminders set, the pass that gathers them, or the one that takes in their delivery.
    show("slowest of the later passes in each repeat", laterSlowest);

    // The e-mail text: its time per PV stays the same when it grows linearly.
    // Composing needs no server: a sender built with the default settings.
    const Pharolux::EMailSender composer{Pharolux::MailServer()};
    for (std::size_t size : {count / 100, count / 10, count / 3, count, count * 3}) {
        if (size == 0)
            continue;
        std::vector<Pharolux::AlarmStatusEntry> entries;
        entries.reserve(size);
        for (std::size_t n = 0; n < size; ++n)
            entries.emplace_back(pvName(n), "MAJOR", "HIHI_ALARM");
        std::vector<double> times, encoded;
        for (int repeat = 0; repeat < std::max(1, repeats); ++repeat) {
            auto start = Clock::now();
            const QString text = composer.composeMessageText(entries);
            times.push_back(millisSince(start));
            // The body as the mail carries it: quoted-printable UTF-8.
            start = Clock::now();
            MimeText body(QString{});
            body.setEncoding(MimePart::EncodingQuotedPrintable);
            body.setCharset(QStringLiteral("UTF-8"));
            body.setText(text);
            const QString part = body.toString();
            encoded.push_back(millisSince(start));
            if (part.isEmpty())
                return 1;
        }
        const auto perPv = [size](double ms) { return ms * 1e6 / static_cast<double>(size); };
        std::cout << std::fixed << std::setprecision(2) << "e-mail text for " << size << " PVs: median "
                  << median(times) << " ms (" << std::setprecision(1) << perPv(median(times))
                  << " ns per PV); as a MIME part " << std::setprecision(2) << median(encoded) << " ms ("
                  << std::setprecision(1) << perPv(median(encoded)) << " ns per PV)" << std::endl;
    }
    return 0;
}
