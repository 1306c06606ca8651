#ifndef LOCALHOSTNAME_H
#define LOCALHOSTNAME_H

#include <QHostAddress>
#include <QString>

// The name this machine gives itself towards mail servers: in EHLO and on
// the right of a Message-ID.
class LocalHostName
{
public:
    // The machine's fully qualified domain name: the canonical name of the
    // host name (getaddrinfo), else the host name itself if it has a dot.
    // Empty when neither is qualified. Looked up once per process.
    static QString fullyQualified();

    // The address literal of an address as SMTP writes it: "[192.0.2.1]",
    // "[IPv6:2001:db8::1]".
    static QString addressLiteral(const QHostAddress &address);

private:
    LocalHostName() = delete;
};

#endif
