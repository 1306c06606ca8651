#ifndef PHAROLUX_TELLINGLOG_H
#define PHAROLUX_TELLINGLOG_H

#include "telling.h"

namespace Pharolux {

// Where the channels write down what they told: the journal, standard
// output, the few kept for the status of the running daemon. Called from
// the watcher, the flash-light thread and tests alike: safe from any thread.
class TellingLog
{
public:
    virtual ~TellingLog() = default;
    virtual void record(const Telling& telling) = 0;
};

} // namespace Pharolux

#endif
