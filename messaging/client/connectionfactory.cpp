#include "connectionfactory.h"

#include "wireconnectionfactory.h"

namespace cms {

ConnectionFactory* ConnectionFactory::createCMSConnectionFactory(const std::string& brokerURI)
{
    return new openwire::WireConnectionFactory(brokerURI);
}

} // namespace cms
