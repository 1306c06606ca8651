/*
 * Turns a broker URI into a connection factory, or only tests the URI: the check runs the parser,
 * throws its result away and returns the reason for a refusal as text, empty when the URI parses.
 */
#include "connectionfactory.h"

#include "brokeruri.h"
#include "cmsexception.h"
#include "wireconnectionfactory.h"

namespace cms {

ConnectionFactory* ConnectionFactory::createCMSConnectionFactory(const std::string& brokerURI)
{
    return new openwire::WireConnectionFactory(brokerURI);
}

std::string ConnectionFactory::checkBrokerURI(const std::string& brokerURI)
{
    try {
        openwire::BrokerUri::parse(brokerURI);
        return std::string();
    } catch (const CMSException& refusal) {
        // The parser names the (trimmed) URI before its reason; the caller
        // has the URI already.
        const char* const blanks = " \t\n\v\f\r";
        const std::string::size_type first = brokerURI.find_first_not_of(blanks);
        const std::string uri = first == std::string::npos
            ? std::string()
            : brokerURI.substr(first, brokerURI.find_last_not_of(blanks) - first + 1);
        const std::string head = "Invalid broker URI '" + uri + "': ";
        const std::string& message = refusal.getMessage();
        // The head is cut off only where it matches exactly, so a message worded otherwise comes
        // back whole.
        return message.compare(0, head.size(), head) == 0 ? message.substr(head.size()) : message;
    } catch (const std::exception& refusal) {
        return refusal.what();
    }
}

} // namespace cms
