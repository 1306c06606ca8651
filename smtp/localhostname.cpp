/*
 * Finds the name and address forms this machine uses towards mail servers, asking the resolver
 * before falling back on the bare host name.
 */
#include "localhostname.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

bool qualified(const QString &name)
{
    // A trailing dot (the root) alone does not make a name qualified.
    QString trimmed = name;
    while (trimmed.endsWith(QLatin1Char('.')))
        trimmed.chop(1);
    return trimmed.contains(QLatin1Char('.'));
}

QString lookUp()
{
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname()
    // truncates it.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return QString();

    QString canonical;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0 && result) {
        if (result->ai_canonname)
            canonical = QString::fromLocal8Bit(result->ai_canonname);
        freeaddrinfo(result);
    }
    if (qualified(canonical))
        return canonical;
    const QString plain = QString::fromLocal8Bit(host);
    return qualified(plain) ? plain : QString();
}

} // namespace

QString LocalHostName::fullyQualified()
{
    // Initialised once, even with several threads; an empty result is kept too, until the process
    // ends.
    static const QString name = lookUp();
    return name;
}

QString LocalHostName::addressLiteral(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QLatin1Char('[') + QHostAddress(v4).toString() + QLatin1Char(']');
    // A scope such as "%eth0" means something only on this host and has no place in the literal.
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return QLatin1String("[IPv6:") + plain.toString() + QLatin1Char(']');
}
