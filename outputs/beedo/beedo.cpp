#include "beedo.h"

#include "exceptionhandler.h"

#include <QCoreApplication>
#include <QIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/MediaSource>
#include <phonon/VideoWidget>

#include <iostream>

// The clip lives in this library's resources; a static library's resource
// object would not be linked unless something refers to it. Q_INIT_RESOURCE
// must not be used inside a namespace.
static void initBeedoResource()
{
    Q_INIT_RESOURCE(beedo);
}

namespace Pharolux {

namespace {

const int clipSide = 256;

// Loading the compiled-in clip takes milliseconds, but a clip the backend
// cannot read stays in the loading state for good, and this wait blocks the
// GUI thread. After this many looks of 10 ms the clip is started as it is.
const int maxLoadingLooks = 200;

} // namespace

Beedo* Beedo::instance()
{
    static Beedo global_instance;
    return &global_instance;
}

Beedo::Beedo()
    : QObject(nullptr)
    , alarmRunning(false)
    , alarmWindow(nullptr)
    , audioOutput(nullptr)
    , mediaObject(nullptr)
    , videoWidget(nullptr)
{
    initBeedoResource();
    createMediaObjects();
    connect(this, &Beedo::signalPlay, this, &Beedo::playAlarmVideo);
    connect(this, &Beedo::signalStop, this, &Beedo::stopAlarmVideo);
    // Phonon deletes its backend objects when the application object goes.
    // A clip that is playing then has a source thread waiting for the GUI
    // thread to read the next piece of the compiled-in clip, and the GUI
    // thread, deleting the pipeline, waits for that source thread: the
    // process hangs on its way out. Clean-up routines run last registered
    // first, so stopping and deleting the clip here, after Phonon registered
    // its own, takes the clip down while the GUI thread still serves it.
    qAddPostRoutine(&Beedo::destroyBeforeTheApplication);
}

Beedo::~Beedo()
{
    destroy();
}

void Beedo::start_internal()
{
    ReportExceptions("Beedo::start_internal()", false, [this] {
        if (!alarmRunning.exchange(true))
            Q_EMIT signalPlay();
    });
}

void Beedo::stop_internal()
{
    ReportExceptions("Beedo::stop_internal()", false, [this] {
        if (alarmRunning.exchange(false))
            Q_EMIT signalStop();
    });
}

void Beedo::playAlarmVideo()
{
    // A start over that was due when the alarm was stopped, or a start that
    // a stop overtook: nothing to play.
    if (!alarmRunning) {
        alarmWindow->hide();
        return;
    }
    mediaObject->setCurrentSource(Phonon::MediaSource(QUrl(QStringLiteral("qrc:/beedo.ogv"))));
    for (int looks = 0; mediaObject->state() == Phonon::LoadingState && looks < maxLoadingLooks; ++looks)
        QThread::msleep(10);
    QThread::msleep(500);

    if (!mediaObject->isValid())
        std::cout << "Cannot play \"Beedo\" video resource!" << std::endl;

    alarmWindow->show();
    mediaObject->play();
}

void Beedo::stopAlarmVideo()
{
    // The window goes when playback has left the playing state; a clip that
    // is not playing (loading for its next run) never leaves it.
    mediaObject->stop();
    if (mediaObject->state() != Phonon::PlayingState)
        alarmWindow->hide();
}

void Beedo::phononStateChange(Phonon::State newState, Phonon::State oldState)
{
    if (newState == Phonon::PlayingState && oldState != Phonon::PlayingState) {
        // Stopped before playback got going: it stops now.
        if (!alarmRunning) {
            mediaObject->stop();
            return;
        }
        alarmWindow->show();
    } else if (newState != Phonon::PlayingState && oldState == Phonon::PlayingState) {
        if (!alarmRunning)
            alarmWindow->hide();
        else
            // Start over on the next pass of the event loop; the window stays up meanwhile.
            QTimer::singleShot(0, this, &Beedo::playAlarmVideo);
    }
}

void Beedo::createMediaObjects()
{
    alarmWindow = new QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
                                           | Qt::CustomizeWindowHint);
    mediaObject = new Phonon::MediaObject();
    audioOutput = new Phonon::AudioOutput(Phonon::NotificationCategory);
    videoWidget = new Phonon::VideoWidget(alarmWindow);
    audioPath = Phonon::createPath(mediaObject, audioOutput);
    videoPath = Phonon::createPath(mediaObject, videoWidget);

    alarmWindow->setGeometry(0, 0, clipSide, clipSide);
    alarmWindow->setMinimumSize(clipSide, clipSide);
    videoWidget->setGeometry(0, 0, clipSide, clipSide);
    videoWidget->setMinimumSize(clipSide, clipSide);
    videoWidget->setMaximumSize(clipSide, clipSide);
    alarmWindow->setWindowIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));

    connect(mediaObject, &Phonon::MediaObject::stateChanged, this, &Beedo::phononStateChange);
}

void Beedo::destroyMediaObjects()
{
    if (!mediaObject || !audioOutput || !videoWidget || !alarmWindow)
        return;
    // Runs with the application object still there: from the clean-up
    // routine while it goes, or at process exit when the host never
    // destroyed it; after the routine nothing is left to delete.
    mediaObject->stop();
    mediaObject->clearQueue();
    mediaObject->clear();
    audioPath.disconnect();
    videoPath.disconnect();
    videoWidget->hide();

    delete alarmWindow; // takes the video widget with it
    alarmWindow = nullptr;
    videoWidget = nullptr;
    delete audioOutput;
    audioOutput = nullptr;
    delete mediaObject;
    mediaObject = nullptr;
}

void Beedo::destroyBeforeTheApplication()
{
    instance()->destroy();
}

void Beedo::destroy()
{
    alarmRunning = false;
    destroyMediaObjects();
}

} // namespace Pharolux
