#ifndef PHAROLUX_CMS_SESSION_H
#define PHAROLUX_CMS_SESSION_H

#include <string>

namespace cms {

class Destination;
class MessageConsumer;
class Topic;

class Session
{
public:
    enum AcknowledgeMode {
        AUTO_ACKNOWLEDGE, DUPS_OK_ACKNOWLEDGE, CLIENT_ACKNOWLEDGE, SESSION_TRANSACTED, INDIVIDUAL_ACKNOWLEDGE
    };

    virtual ~Session() {}
    // The caller owns the returned objects.
    virtual Topic* createTopic(const std::string& topicName) = 0;
    virtual MessageConsumer* createConsumer(const Destination* destination) = 0;
    virtual AcknowledgeMode getAcknowledgeMode() const = 0;
    // Closes the session's consumers; no delivery after it returns.
    virtual void close() = 0;
};

} // namespace cms

#endif
