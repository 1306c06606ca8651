#ifndef PHAROLUX_TESTS_JAVAPEER_H
#define PHAROLUX_TESTS_JAVAPEER_H

#include "childprocess.h"

#include <memory>
#include <string>
#include <vector>

namespace PharoluxTest {

// Runs one of the Java JMS peers (tests/peers/java) with the broker's jars.
class JavaPeer
{
public:
    static std::unique_ptr<ChildProcess> start(const std::string& mainClass, const std::vector<std::string>& arguments);

    // Publishes the given messages (see AlarmPublisher.java) and waits for
    // the publisher to finish. Returns its standard output and error when it
    // failed, an empty string when it succeeded.
    static std::string publish(const std::string& uri, const std::string& topic, const std::vector<std::string>& messages,
                               const std::string& user = std::string(), const std::string& password = std::string());

    // Sends the given messages to "queue:NAME" or "topic:NAME" (see
    // DestinationProducer.java) and waits for the producer to finish.
    // Returns its standard output and error when it failed, an empty string
    // when it succeeded.
    static std::string produce(const std::string& uri, const std::string& destination,
                               const std::vector<std::string>& messages);
};

} // namespace PharoluxTest

#endif
