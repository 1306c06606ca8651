#ifndef PHAROLUX_TESTS_RECORDER_H
#define PHAROLUX_TESTS_RECORDER_H

#include "exceptionlistener.h"
#include "messagelistener.h"
#include "transportlistener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace PharoluxTest {

// A listener of every kind a connection has: notes the PV names of the
// alarm messages received ("?" for another message), the connection's
// exceptions and its interruptions and resumptions. It can hold the delivery
// thread at the next message until released, so that the broker finds the
// consumer slow. The fields are read under `mutex`, or through waitFor.
class Recorder : public cms::MessageListener, public cms::ExceptionListener, public cms::TransportListener
{
public:
    void onMessage(const cms::Message* message) override;
    void onException(const cms::CMSException& exception) override;
    void transportInterrupted() override;
    void transportResumed() override;

    // Messages wait in onMessage from now on until release().
    void hold();
    void release();

    template <class Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }
    bool waitForName(const std::string& name, std::chrono::milliseconds timeout);
    bool has(const std::string& name);
    std::size_t count();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<std::string> exceptions;
    int interruptions = 0;
    int resumptions = 0;

private:
    bool held = false;
};

} // namespace PharoluxTest

#endif
