// A process that holds an exclusive consumer of a queue until it is killed,
// for the tests of what the broker does when a holder dies or falls silent.
//
//   exclusiveholder URI QUEUE ack|hold
//
// QUEUE may carry destination options. With ack the messages are
// acknowledged as they come; with hold (client acknowledgement) never.
// Prints "ready" once consuming and "got TEXT" for each text message.

#include "connection.h"
#include "connectionfactory.h"
#include "library.h"
#include "messageconsumer.h"
#include "messagelistener.h"
#include "queue.h"
#include "session.h"
#include "textmessage.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

namespace {

class Printer : public cms::MessageListener
{
public:
    void onMessage(const cms::Message* message) override
    {
        const auto* text = dynamic_cast<const cms::TextMessage*>(message);
        std::cout << "got " << (text ? text->getText() : std::string("?")) << std::endl;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "ack") != 0 && std::strcmp(argv[3], "hold") != 0)) {
        std::cerr << "usage: exclusiveholder URI QUEUE ack|hold" << std::endl;
        return 2;
    }
    try {
        cms::Library::initializeLibrary();
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(argv[1]));
        std::unique_ptr<cms::Connection> connection(factory->createConnection());
        std::unique_ptr<cms::Session> session(connection->createSession(
            std::strcmp(argv[3], "ack") == 0 ? cms::Session::AUTO_ACKNOWLEDGE : cms::Session::CLIENT_ACKNOWLEDGE));
        std::unique_ptr<cms::Queue> queue(session->createQueue(argv[2]));
        std::unique_ptr<cms::MessageConsumer> consumer(session->createConsumer(queue.get()));
        Printer printer;
        consumer->setMessageListener(&printer);
        connection->start();
        std::cout << "ready" << std::endl;
        while (true)
            pause();
    } catch (const std::exception& exception) {
        std::cerr << "exclusiveholder: " << exception.what() << std::endl;
        return 1;
    }
}
