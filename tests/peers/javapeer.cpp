/*
 * Each call starts a Java virtual machine of its own through start(), which hands the running
 * child to the caller. publish() and produce() go further: they wait for that child to end and
 * turn its wait status into a text, where empty means success.
 */
#include "javapeer.h"

#include <sys/wait.h>

namespace PharoluxTest {

std::unique_ptr<ChildProcess> JavaPeer::start(const std::string& mainClass, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {PHAROLUX_JAVA, "-Xmx256m", "-cp", PHAROLUX_PEER_CLASSPATH, mainClass};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv);
}

std::string JavaPeer::publish(const std::string& uri, const std::string& topic, const std::vector<std::string>& messages,
                              const std::string& user, const std::string& password)
{
    // User and password go in even when empty, so the topic stays the fourth argument and the
    // messages begin at the fifth.
    std::vector<std::string> arguments = {uri, user, password, topic};
    arguments.insert(arguments.end(), messages.begin(), messages.end());
    auto publisher = start("AlarmPublisher", arguments);
    const int status = publisher->waitForExit(std::chrono::seconds(120));
    // The -1 of a child that has not ended within the 120 s is no wait status, so it is sorted out
    // before the macros see it.
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::string();
    if (status == -1)
        publisher->kill();
    // This prints the raw wait status, not the exit code: on Linux an exit with 1 shows as 256.
    return "publisher failed (status " + std::to_string(status) + "):\n" + publisher->standardOutput()
        + publisher->standardError();
}

std::string JavaPeer::produce(const std::string& uri, const std::string& destination,
                              const std::vector<std::string>& messages)
{
    std::vector<std::string> arguments = {uri, destination};
    arguments.insert(arguments.end(), messages.begin(), messages.end());
    auto producer = start("DestinationProducer", arguments);
    const int status = producer->waitForExit(std::chrono::seconds(120));
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::string();
    if (status == -1)
        producer->kill();
    return "producer failed (status " + std::to_string(status) + "):\n" + producer->standardOutput()
        + producer->standardError();
}

} // namespace PharoluxTest
