#ifndef PHAROLUX_BENCH_RECEIVECLOCK_H
#define PHAROLUX_BENCH_RECEIVECLOCK_H

// When the bytes of each latency message reached the process: the kernel's
// receive time of the segment (SO_TIMESTAMP) and the time the reader's read
// returned them. It splits a message's latency into the part before the
// daemon's socket (publisher, broker, loopback) and the daemon's own part.
//
// Linked into a bench program, receiveclock.cpp takes the place of the C
// library's recv() for the whole process; each read is scanned for the item
// SENT of the messages it holds (a message cut between two reads is missed).
struct ReceiveClock
{
    struct Arrival
    {
        long long kernelMicros = 0; // the kernel had the bytes (wall clock)
        long long readMicros = 0;   // the reader's recv() returned them
    };

    // Forgets the arrival of the message whose SENT item is sent and returns
    // it; false when it was not seen.
    static bool take(long long sent, Arrival& arrival);
};

#endif
