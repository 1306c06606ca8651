#ifndef PHAROLUX_MAILSERVER_H
#define PHAROLUX_MAILSERVER_H

#include "alarmconfiguration.h"

#include <string>

namespace Pharolux {

// Where the e-mail goes and how, as plain values: read once from the settings
// by whoever builds the sender, so that the sender never reads the store.
struct MailServer
{
    std::string host;
    // 0: the usual port of the security.
    unsigned int port = 0;
    AlarmConfiguration::EMailSecurity security = AlarmConfiguration::EMailSecurityNone;
    // The CAs the server's certificate must chain to; empty: the system's.
    std::string caCertificates;
    // Empty: no login.
    std::string user;
    std::string password;
    // The name said in EHLO; empty: this host's.
    std::string clientName;
    std::string from;
    // Comma-separated addresses.
    std::string to;
};

} // namespace Pharolux

#endif
