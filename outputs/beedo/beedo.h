#ifndef PHAROLUX_BEEDO_H
#define PHAROLUX_BEEDO_H

#include "alarmclip.h"

#include <QObject>

#include <phonon/Path>
#include <phonon/phononnamespace.h>

#include <atomic>

class QWidget;

namespace Phonon {
class AudioOutput;
class MediaObject;
class VideoWidget;
}

namespace Pharolux {

// The optoacoustic alarm of desktop mode: a small borderless window in the
// top-left corner that plays the alarm clip over and over while alarms stand.
//
// The host must be a Qt GUI application whose event loop runs, and must make
// the first instance() call in that loop's thread. start_internal() and
// stop_internal() may then be called from any thread: they only flip the
// alarm flag and emit a signal that reaches the GUI thread queued. For the
// alarm tracking to play it, the host installs it as the alarm clip:
// AlarmClip::install(Beedo::instance()).
class Beedo : public QObject, public AlarmClip
{
    Q_OBJECT

public:
    static Beedo* instance();

    // Neither throws; both may be called again while in the state they lead to.
    void start_internal() override;
    void stop_internal() override;

    ~Beedo() override;

    Beedo(const Beedo&) = delete;
    Beedo& operator=(const Beedo&) = delete;

Q_SIGNALS:
    void signalPlay();
    void signalStop();

private Q_SLOTS:
    void playAlarmVideo();
    void stopAlarmVideo();
    void phononStateChange(Phonon::State newState, Phonon::State oldState);

private:
    Beedo();

    void createMediaObjects();
    void destroyMediaObjects();
    void destroy();
    // Runs while the host's application object is being destroyed, before
    // Phonon's own clean-up.
    static void destroyBeforeTheApplication();

    // Written by the caller's thread, read in the GUI thread.
    std::atomic<bool> alarmRunning;
    QWidget* alarmWindow;
    Phonon::AudioOutput* audioOutput;
    Phonon::MediaObject* mediaObject;
    Phonon::VideoWidget* videoWidget;
    Phonon::Path audioPath;
    Phonon::Path videoPath;
};

} // namespace Pharolux

#endif
