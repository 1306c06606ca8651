#ifndef PHAROLUX_TESTS_CUTTABLEPROXY_H
#define PHAROLUX_TESTS_CUTTABLEPROXY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PharoluxTest {

// A TCP proxy on a free loopback port in front of another loopback port,
// whose link a test can cut: the network between a client and its broker.
class CuttableProxy
{
public:
    explicit CuttableProxy(int targetPort);
    ~CuttableProxy();

    CuttableProxy(const CuttableProxy&) = delete;
    CuttableProxy& operator=(const CuttableProxy&) = delete;

    int port() const { return listenPort; }
    std::string tcpUri() const { return "tcp://127.0.0.1:" + std::to_string(listenPort); }

    // Closes every connection through the proxy, both ways, and closes new
    // ones at once until restore(): a link that went down.
    void cut();
    void restore();
    // Connections through the proxy now, and ever made.
    int openConnections();
    int connectionsMade() const { return made.load(); }

private:
    struct Pair;
    void acceptLoop();
    static void relay(std::shared_ptr<Pair> pair);

    int targetPort;
    int listenFd = -1;
    int listenPort = 0;
    int wakeFds[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<bool> refusing{false};
    std::atomic<int> made{0};
    std::mutex mutex;
    std::vector<std::shared_ptr<Pair>> pairs;
    std::vector<std::thread> relays;
    std::thread acceptor;
};

} // namespace PharoluxTest

#endif
