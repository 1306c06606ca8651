#include "alarmclip.h"

#include <atomic>

namespace Pharolux {

namespace {

// Set by the host's thread, read by the watcher.
std::atomic<AlarmClip*> current{nullptr};

} // namespace

void AlarmClip::install(AlarmClip* clip)
{
    current.store(clip);
}

AlarmClip* AlarmClip::installed()
{
    return current.load();
}

} // namespace Pharolux
