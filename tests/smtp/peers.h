#ifndef PHAROLUX_TESTS_SMTP_PEERS_H
#define PHAROLUX_TESTS_SMTP_PEERS_H

#include "childprocess.h"
#include "tempdir.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The outside peers of the mail tests: a standard mail reader, a real SMTP
// server, a scripted server for odd replies, and a throw-away certificate
// authority. All of them run as child processes with Debian's Python.
namespace PharoluxTest {

// What Python's email package makes of a mail file (see tests/peers/mailread.py).
QJsonObject readMail(const std::string& file);
QJsonObject readMailText(const TempDir& dir, const QString& text);

struct TestCertificates
{
    std::string caCertificate;
    std::string serverCertificate;
    std::string serverKey;
};

// A CA and a server certificate for 127.0.0.1 and localhost signed by it.
TestCertificates makeTestCertificates(const TempDir& dir);

// aiosmtpd on a free loopback port (tests/peers/smtpserver.py).
class SmtpServerProcess
{
public:
    struct Options
    {
        std::string mode = "plain"; // plain, starttls or ssl
        std::string certificate;
        std::string key;
        std::string user; // empty: no AUTH
        std::string password;
        std::vector<std::string> refuse;
        int greylist = 0; // the first this many recipients get 451
        // Addresses that get 450 to their first so many RCPTs, over all connections.
        std::vector<std::pair<std::string, int>> defer;
        double dataDelaySeconds = 0; // before the reply to the end of the data
        long sizeLimit = 0;          // the SIZE announced and kept to; 0: aiosmtpd's own
    };

    SmtpServerProcess(const std::string& directory, const Options& options);

    int port() const { return serverPort; }
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<std::string> messageFiles() const; // the .eml files, in arrival order
    QJsonObject envelope(std::size_t index) const; // of messageFiles()[index]
    std::string standardError() { return process->standardError(); }

private:
    std::string outputDirectory;
    std::unique_ptr<ChildProcess> process;
    int serverPort = 0;
};

// One connection of scripted replies (tests/peers/scriptedsmtp.py).
class ScriptedServer
{
public:
    explicit ScriptedServer(const QJsonArray& steps);

    int port() const { return serverPort; }
    // The lines the client sent, once the connection is over.
    std::vector<std::string> received(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // All the server printed, once the connection is over.
    std::string transcript(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    std::unique_ptr<ChildProcess> process;
    int serverPort = 0;
};

// Runs a program to its end; its standard output, or an exception on failure.
std::string runProgram(const std::vector<std::string>& argv);

} // namespace PharoluxTest

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

#endif
