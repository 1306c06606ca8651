#ifndef PHAROLUX_TESTS_INJECTINGPROXY_H
#define PHAROLUX_TESTS_INJECTINGPROXY_H

#include "datastructure.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PharoluxTest {

// A TCP proxy on a free loopback port in front of a broker that passes the
// traffic on and can slip a command of its own to the client between two
// frames of the broker's, as if the broker had sent it: for what the real
// broker does too rare or too hard to provoke. It reads the consumer ids
// that the client announces. The client must speak OpenWire 12 without the
// marshal cache (wireFormat.cacheEnabled=false), so that frames stand alone.
class InjectingProxy
{
public:
    explicit InjectingProxy(int targetPort);
    ~InjectingProxy();

    InjectingProxy(const InjectingProxy&) = delete;
    InjectingProxy& operator=(const InjectingProxy&) = delete;

    std::string tcpUri() const { return "tcp://127.0.0.1:" + std::to_string(listenPort); }

    // The consumer ids of the ConsumerInfos the client sent, in order.
    std::vector<openwire::StructurePtr> consumerIds();
    // Sends the command to the client of the newest connection through the
    // proxy, after the broker's frame under way.
    void injectToClient(const openwire::StructurePtr& command);

private:
    struct Pair;
    void acceptLoop();
    void relay(std::shared_ptr<Pair> pair);

    int targetPort;
    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::shared_ptr<Pair>> pairs;
    std::vector<openwire::StructurePtr> announced;
    std::vector<std::thread> relays;
    std::thread acceptor;
};

} // namespace PharoluxTest

#endif
