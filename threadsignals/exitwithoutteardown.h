#ifndef PHAROLUX_EXITWITHOUTTEARDOWN_H
#define PHAROLUX_EXITWITHOUTTEARDOWN_H

namespace Pharolux {

// Leaves the process at once with this status, after flushing what the
// standard streams hold, and without the static teardown: for a stop that a
// thread still stuck in a server call would otherwise race, since that thread
// goes on using statics the teardown destroys.
[[noreturn]] void exitWithoutTeardown(int status);

} // namespace Pharolux

#endif
