#ifndef PHAROLUX_TESTS_SILENTSERVER_H
#define PHAROLUX_TESTS_SILENTSERVER_H

namespace PharoluxTest {

// A TCP port on the loopback that accepts connections and never says a
// word: a server that hangs before its greeting.
class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return serverPort; }

private:
    int fd = -1;
    int serverPort = 0;
};

} // namespace PharoluxTest

#endif
