#ifndef PHAROLUX_TESTS_PORTS_H
#define PHAROLUX_TESTS_PORTS_H

#include <chrono>

namespace PharoluxTest {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// True once something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout);

} // namespace PharoluxTest

#endif
