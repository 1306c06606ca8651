/*
 * Judges single settings values and words the reason for the operator. The broker URI goes to the
 * connection factory's own check, addresses are examined as text, and paths are looked up in the
 * file system as they are at that moment. The two address methods share addressProblem and add
 * what follows for sending, while brokerCertificateFile builds on certificateFile and then looks
 * into the file. The methods keep no state, so they can be called in any order.
 */
#include "settingsvalidator.h"

#include "connectionfactory.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// The text of checkBrokerURI is passed on unchanged, so an empty one counts as a good URI.
QString SettingsValidator::brokerUri(const QString& uri)
{
    const std::string reason = cms::ConnectionFactory::checkBrokerURI(uri.toStdString());
    return QString::fromStdString(reason);
}

// The daemon puts the address into the SMTP envelope as it stands: no
// blanks, controls or angle brackets, and something on both sides of an "@".
QString SettingsValidator::addressProblem(const QString& address)
{
    if (address.contains(QLatin1Char('<')) || address.contains(QLatin1Char('>')))
        return QStringLiteral("\"%1\": give the bare address, without a name or angle brackets.").arg(address);
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("\"%1\" contains a blank or control character.").arg(address);
    }
    // The last "@" separates the domain, so "a@b@c" passes with "a@b" before it. For "ops@" the
    // position 3 equals size - 1, which means there is no domain.
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return QStringLiteral("\"%1\" has no \"@\".").arg(address);
    if (at == 0)
        return QStringLiteral("\"%1\" has nothing before the \"@\".").arg(address);
    if (at == address.size() - 1)
        return QStringLiteral("\"%1\" has no domain after the \"@\".").arg(address);
    return QString();
}

QString SettingsValidator::senderAddress(const QString& address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Must come before addressProblem, which would accept "a@b,c@d": it looks at the last "@" only
    // and does not object to a comma.
    if (trimmed.contains(QLatin1Char(',')))
        return QStringLiteral("Only one sender address is possible.");
    const QString problem = addressProblem(trimmed);
    return problem.isEmpty() ? problem : problem + QStringLiteral(" The daemon would not send e-mail.");
}

QString SettingsValidator::recipientAddresses(const QString& list)
{
    QStringList problems;
    // Each entry is judged alone. "a@x, ,b@" gives three: the first is fine, the blank one is
    // skipped and "b@" is reported, so the closing sentence is in the singular.
    for (const QString& entry : list.split(QLatin1Char(','))) {
        const QString address = entry.trimmed();
        if (address.isEmpty())
            continue;
        const QString problem = addressProblem(address);
        if (!problem.isEmpty())
            problems.append(problem);
    }
    if (problems.isEmpty())
        return QString();
    return problems.join(QLatin1Char(' '))
        + (problems.size() == 1 ? QStringLiteral(" The daemon would leave it out.")
                                : QStringLiteral(" The daemon would leave them out."));
}

QString SettingsValidator::relayDevice(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // The system calls below need the path as bytes in the file system's encoding.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // stat follows symbolic links, so a link to a serial port is judged by the device it points
    // to.
    if (::stat(native.constData(), &info) != 0)
        return QStringLiteral("%1: %2. The light cannot be switched until the device is there.")
            .arg(path, systemReason(errno));
    if (!S_ISCHR(info.st_mode))
        return QStringLiteral("%1 is not a character device (a serial port such as /dev/ttyUSB0 is).").arg(path);
    // access answers for the real user of this process, the one running the dialog.
    if (::access(native.constData(), W_OK) != 0)
        return QStringLiteral("%1: %2. The daemon's user needs write access (on Debian, the group dialout).")
            .arg(path, systemReason(errno));
    return QString();
}

// Looks at existence, type and read access, not at the content; brokerCertificateFile relies on
// this and adds the search for a certificate.
QString SettingsValidator::certificateFile(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return QStringLiteral("%1: %2.").arg(path, systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a file.").arg(path);
    if (::access(native.constData(), R_OK) != 0)
        return QStringLiteral("%1: %2.").arg(path, systemReason(errno));
    return QString();
}

QString SettingsValidator::brokerCertificateFile(const QString& path)
{
    // Needed although certificateFile has the same test: its empty answer for an empty path would
    // otherwise lead on to opening a file without a name.
    if (path.isEmpty())
        return QString();
    const QString unreadable = certificateFile(path);
    if (!unreadable.isEmpty())
        return unreadable + QStringLiteral(" The daemon could not connect to an ssl:// broker.");
    // What OpenSSL looks for; a DER file or a key alone holds none.
    QFile file(path);
    // Opening can still fail after the tests above, for instance when the file has gone in
    // between.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2. The daemon could not connect to an ssl:// broker.").arg(path, file.errorString());
    const QByteArray marker("-----BEGIN CERTIFICATE-----");
    QByteArray tail;
    while (!file.atEnd()) {
        // Reads in pieces of 64 KiB, so a large file chosen by mistake is not loaded whole.
        const QByteArray chunk = tail + file.read(64 * 1024);
        if (chunk.contains(marker))
            return QString();
        // Carries the last 26 bytes over, one less than the marker's 27. A marker with 10 bytes at
        // the end of one piece and 17 at the start of the next is thus found whole.
        tail = chunk.right(marker.size() - 1);
    }
    return QStringLiteral("%1 holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\"). The daemon could not "
                          "connect to an ssl:// broker.")
        .arg(path);
}

} // namespace Pharolux
