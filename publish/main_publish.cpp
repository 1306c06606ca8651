/*
 * Runs the command line tool that publishes one alarm message. It parses the arguments, fills what
 * they leave open from the daemon's settings, checks the topic and the broker URI, and hands the
 * message to AlarmPublisher. Exit status 0 means done, 2 a mistake in the call or no topic, 1 a
 * refused URI from the settings or a failed publication.
 */
#include "alarmconfiguration.h"
#include "alarmpublisher.h"
#include "alarmstatemessage.h"
#include "publishcommandline.h"

#include "connectionfactory.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

using Pharolux::AlarmPublisher;
using Pharolux::AlarmStateMessage;
using Pharolux::PublishCommandLine;

namespace {

// Hands back the status it was given, so that main can report and leave in one statement.
int refuse(const std::string& program, const std::string& problem, int status)
{
    std::cerr << program << ": " << problem << std::endl;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "pharolux-publish";
    // With an argc of 0 there is no program name to skip, and starting at argv + 1 would put the
    // start of the range behind its end.
    const PublishCommandLine::Parsed parsed
        = PublishCommandLine::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (parsed.action) {
    case PublishCommandLine::Action::Help:
        std::cout << PublishCommandLine::usage(program) << std::flush;
        return 0;
    case PublishCommandLine::Action::Version:
        std::cout << PublishCommandLine::version() << std::endl;
        return 0;
    case PublishCommandLine::Action::Misuse:
        std::cerr << program << ": " << parsed.problem << "\n" << PublishCommandLine::usageLine(program) << std::endl;
        return 2;
    case PublishCommandLine::Action::Publish:
        break;
    }
    const PublishCommandLine::Request& request = parsed.request;

    // The daemon's settings, so that by default the message goes where the
    // daemon listens.
    Pharolux::AlarmConfiguration* settings = Pharolux::AlarmConfiguration::instance();
    const std::string file = settings->getConfigFileLocation();
    AlarmPublisher::Target target;
    // An empty string in the request leaves the choice to the settings. Login and CAs come from
    // the settings in either case.
    target.brokerURI = request.brokerURI.empty() ? settings->getActiveMQURI() : request.brokerURI;
    target.topic = request.topic.empty() ? settings->getActiveMQTopicName() : request.topic;
    target.username = settings->getActiveMQUsername();
    target.password = settings->getActiveMQPassword();
    target.caCertificates = settings->getActiveMQCACertificates();

    if (target.topic.empty())
        return refuse(program, "no topic: give --topic TOPIC, or set ActiveMQTopicName in " + file, 2);
    const std::string uriProblem = cms::ConnectionFactory::checkBrokerURI(target.brokerURI);
    if (!uriProblem.empty()) {
        if (!request.brokerURI.empty())
            return refuse(program, "the broker URI " + target.brokerURI + " is refused: " + uriProblem, 2);
        return refuse(program, "the broker URI " + target.brokerURI + " (ActiveMQURI in " + file + ") is refused: "
                                   + uriProblem, 1);
    }

    const AlarmStateMessage message = request.idle
        ? AlarmStateMessage::idle()
        : AlarmStateMessage::state(request.pvName, request.severity, request.status);
    // Failure derives from std::exception and must be caught first, or its finished sentence would
    // get "cannot publish: " in front.
    try {
        AlarmPublisher(target).publish(message);
    } catch (const AlarmPublisher::Failure& failure) {
        return refuse(program, failure.what(), 1);
    } catch (const std::exception& exception) {
        return refuse(program, std::string("cannot publish: ") + exception.what(), 1);
    }
    // Reached only once the message has come back from the broker.
    std::cout << "Published on topic " << target.topic << " at " << target.brokerURI << ": " << message.describe()
              << std::endl;
    return 0;
}
