// A small desktop-mode host for the alarm clip: a QApplication on a private
// Xvfb display, with the clip played through Phonon's gstreamer backend.
#include "beedo.h"
#include "desktopsession.h"
#include "tempdir.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <phonon/MediaObject>
#include <phonon/VideoWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using Pharolux::Beedo;

namespace {

const int generousMs = 30000;

struct Transition
{
    Phonon::State newState;
    Phonon::State oldState;
    bool windowVisible;
};

// The alarm window and the media object behind it, found the way a user of
// the toolkit would: the top-level window that holds a video widget, and the
// source of the path that feeds that widget.
struct ClipView
{
    QWidget* window = nullptr;
    Phonon::MediaObject* media = nullptr;
};

ClipView findClip()
{
    ClipView view;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* video = widget->findChild<Phonon::VideoWidget*>()) {
            view.window = widget;
            const QList<Phonon::Path> paths = video->inputPaths();
            if (!paths.isEmpty())
                view.media = dynamic_cast<Phonon::MediaObject*>(paths.first().source());
        }
    }
    return view;
}

// Calls from another thread, as the daemon's watcher makes them.
void fromWatcherThread(const std::function<void()>& call)
{
    std::thread watcher(call);
    watcher.join();
}

TEST(BeedoTest, RepeatedStartsPlayOnceTheClipReplaysAndStopHidesTheWindow)
{
    Beedo* beedo = Beedo::instance();
    const ClipView clip = findClip();
    ASSERT_NE(clip.window, nullptr);
    ASSERT_NE(clip.media, nullptr);
    EXPECT_FALSE(clip.window->isVisible());
    EXPECT_EQ(clip.window->geometry(), QRect(0, 0, 256, 256));

    // The connections end with the test: the clip outlives it.
    QObject scope;
    std::atomic<int> plays(0);
    std::atomic<int> stops(0);
    QObject::connect(beedo, &Beedo::signalPlay, &scope, [&] { ++plays; }, Qt::DirectConnection);
    QObject::connect(beedo, &Beedo::signalStop, &scope, [&] { ++stops; }, Qt::DirectConnection);
    std::vector<Transition> transitions;
    QObject::connect(clip.media, &Phonon::MediaObject::stateChanged, &scope,
                     [&](Phonon::State newState, Phonon::State oldState) {
                         transitions.push_back({newState, oldState, clip.window->isVisible()});
                     });
    auto timesPlayed = [&] {
        int n = 0;
        for (const auto& t : transitions)
            n += t.newState == Phonon::PlayingState ? 1 : 0;
        return n;
    };

    // Nothing to stop yet.
    fromWatcherThread([&] { beedo->stop_internal(); });
    EXPECT_EQ(stops, 0);

    // The watcher calls start on every pass while the alarm stands.
    fromWatcherThread([&] {
        for (int pass = 0; pass < 5; ++pass)
            beedo->start_internal();
    });
    EXPECT_EQ(plays, 1);

    // The two-second clip ends and starts over while the alarm runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timesPlayed() >= 2; }, generousMs))
        << "times played: " << timesPlayed();
    EXPECT_EQ(plays, 1);
    bool played = false;
    for (const auto& t : transitions) {
        played = played || t.newState == Phonon::PlayingState;
        if (played) {
            EXPECT_TRUE(t.windowVisible) << "window hidden between two runs of the clip";
        }
    }

    fromWatcherThread([&] {
        beedo->stop_internal();
        beedo->stop_internal();
    });
    EXPECT_EQ(stops, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clip.window->isVisible(); }, generousMs));
    EXPECT_NE(clip.media->state(), Phonon::PlayingState);
}

// A stop that overtakes a start (both reach the GUI thread queued), or comes
// while the clip loads for its next run, leaves no window behind.
TEST(BeedoTest, AStopBeforeTheClipPlaysLeavesNoWindow)
{
    Beedo* beedo = Beedo::instance();
    const ClipView clip = findClip();
    ASSERT_NE(clip.window, nullptr);
    ASSERT_NE(clip.media, nullptr);
    fromWatcherThread([&] {
        beedo->start_internal();
        beedo->stop_internal();
    });
    QTest::qWait(3000);
    EXPECT_FALSE(clip.window->isVisible());
    EXPECT_NE(clip.media->state(), Phonon::PlayingState);

    // Stopped at the end of a run, while the next one is being loaded.
    fromWatcherThread([&] { beedo->start_internal(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clip.media->state() == Phonon::PlayingState; }, generousMs));
    QObject scope;
    QObject::connect(clip.media, &Phonon::MediaObject::stateChanged, &scope,
                     [&](Phonon::State newState, Phonon::State oldState) {
                         if (oldState == Phonon::PlayingState && newState != Phonon::PlayingState)
                             fromWatcherThread([&] { beedo->stop_internal(); });
                     });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clip.window->isVisible(); }, generousMs));
    QTest::qWait(4000);
    EXPECT_FALSE(clip.window->isVisible()) << "shown again after the stop";
    EXPECT_NE(clip.media->state(), Phonon::PlayingState);
}

// The instance lives until the process exits. A host that returns from main
// has destroyed its application object by then; one that calls exit() has not.
// Either way the clip may still be playing, and the exit status tells whether
// the teardown was clean.
void startAndWaitForPlaying()
{
    Beedo* beedo = Beedo::instance();
    const ClipView clip = findClip();
    ASSERT_NE(clip.media, nullptr);
    fromWatcherThread([&] { beedo->start_internal(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clip.media->state() == Phonon::PlayingState; }, generousMs));
    EXPECT_TRUE(clip.window->isVisible());
}

TEST(BeedoTest, ReturningFromMainWhileTheClipPlaysIsClean)
{
    startAndWaitForPlaying();
}

TEST(BeedoTest, ExitingWhileTheClipPlaysIsClean)
{
    startAndWaitForPlaying();
    if (!::testing::Test::HasFailure())
        std::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Static, so that they outlive the alarm clip's instance at exit.
    static PharoluxTest::TempDir runtime;
    static PharoluxTest::VirtualDisplay display;
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("PHONON_GST_AUDIOSINK", "fake", 1);
    unsetenv("QT_QPA_PLATFORM");

    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
