#ifndef PHAROLUX_ALARMCLIP_H
#define PHAROLUX_ALARMCLIP_H

namespace Pharolux {

// The optoacoustic alarm of desktop mode as the alarm tracking drives it.
//
// The alarm tracking reaches the clip only through this interface, so that a
// program that never plays one (the daemon, which runs in server mode) does
// not link or load the clip's libraries (Qt Widgets, Phonon). A desktop-mode
// host that plays a clip installs it before it builds its connector, for
// instance AlarmClip::install(Beedo::instance()); the clip must outlive every
// connector that uses it.
class AlarmClip
{
public:
    virtual ~AlarmClip() = default;

    // Neither throws; both may be called again while in the state they lead
    // to, from any thread.
    virtual void start_internal() = 0;
    virtual void stop_internal() = 0;

    // Null takes the installed clip away again.
    static void install(AlarmClip* clip);
    // The installed clip; null when none is.
    static AlarmClip* installed();
};

} // namespace Pharolux

#endif
