/*
 * Runs the outside programs of the mail tests as child processes and turns their output into Qt
 * and standard library values. The server constructors return once the peer has announced its
 * port, so a constructed object can be connected to at once. The SMTP server leaves numbered files
 * in its output directory, which messageFiles(), waitForMessages() and envelope() read, while the
 * scripted server reports on its standard output. A peer or program that fails ends in a
 * std::runtime_error that carries its output.
 */
#include "peers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace PharoluxTest {

namespace {

const char python[] = "/usr/bin/python3";

// PHAROLUX_SOURCE_DIR must expand to a string literal, as the compiler joins it with the path that
// follows.
std::string peer(const char* name)
{
    return std::string(PHAROLUX_SOURCE_DIR "/tests/peers/") + name;
}

// The port from the "PORT <n>" line a peer prints once it listens.
int announcedPort(ChildProcess& process)
{
    // Waiting for the line end rather than for "PORT" makes sure that the number is complete: half
    // a line could read "PORT 25" where 2525 was meant.
    if (!process.waitForOutput("\n", std::chrono::seconds(60)))
        throw std::runtime_error("peer did not start: " + process.standardError());
    const std::string out = process.standardOutput();
    // rfind() from position 0 can match at the very start only, so this asks whether the output
    // begins with "PORT ". The five characters are then skipped, and stoi() stops at the line end.
    if (out.rfind("PORT ", 0) != 0)
        throw std::runtime_error("peer said: " + out + process.standardError());
    return std::stoi(out.substr(5));
}

} // namespace

std::string runProgram(const std::vector<std::string>& argv)
{
    const ChildProcess::Outcome outcome = ChildProcess::run(argv, {}, std::chrono::seconds(60));
    // -1 is sorted out before the wait macros, which are meant for a real wait status. A program
    // ended by a signal fails WIFEXITED and counts as a failure like a non-zero exit. argv must
    // not be empty, since argv[0] is both run and named in the message.
    if (outcome.status == -1 || !WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + outcome.err);
    return outcome.out;
}

QJsonObject readMail(const std::string& file)
{
    const std::string out = runProgram({python, peer("mailread.py"), file});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    // A failed parse would otherwise look like a mail without fields, because object() of an empty
    // document is an empty object.
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("mail reader output is no JSON: " + out);
    return document.object();
}

QJsonObject readMailText(const TempDir& dir, const QString& text)
{
    // The name is fixed, so two calls with the same directory share one file.
    const std::string file = dir.file("mail.eml");
    TempDir::writeFile(file, text.toUtf8().toStdString());
    return readMail(file);
}

TestCertificates makeTestCertificates(const TempDir& dir)
{
    // The paths lie inside dir, so the result is of use only as long as dir exists. The
    // authority's own key, ca.key, stays there too but is not handed out.
    TestCertificates certificates{dir.file("ca.pem"), dir.file("server.pem"), dir.file("server.key")};
    const std::string openssl = "/usr/bin/openssl";
    // -nodes leaves the private keys without a passphrase; otherwise openssl would ask for one and
    // the run would hang.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

    // -x509 makes a self-signed certificate instead of a request. CA:TRUE and keyCertSign are what
    // lets a verifier accept it as the issuer of the server's certificate.
    std::vector<std::string> ca = {openssl, "req", "-x509"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(), {"-keyout", dir.file("ca.key"), "-out", certificates.caCertificate, "-days", "2",
                         "-subj", "/CN=Pharolux Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    runProgram(ca);

    // Without -x509 the result is a signing request, which the last step turns into a certificate.
    std::vector<std::string> request = {openssl, "req"};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    request.insert(request.end(), {"-keyout", certificates.serverKey, "-out", dir.file("server.csr"),
                                   "-subj", "/CN=localhost"});
    runProgram(request);

    // The extensions go through a file because "x509 -req" does not take them from the request by
    // default. The tests connect by address, so the loopback address has to be listed as an IP
    // entry beside the DNS name.
    TempDir::writeFile(dir.file("server.ext"),
                       "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                       "basicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\n");
    // Needs the files of both earlier runs: the authority's certificate and key, and the request.
    // -CAcreateserial makes the serial number file if there is none yet.
    runProgram({openssl, "x509", "-req", "-in", dir.file("server.csr"), "-CA", certificates.caCertificate,
                "-CAkey", dir.file("ca.key"), "-CAcreateserial", "-out", certificates.serverCertificate,
                "-days", "2", "-extfile", dir.file("server.ext")});
    return certificates;
}

SmtpServerProcess::SmtpServerProcess(const std::string& directory, const Options& options)
    : outputDirectory(directory)
{
    QDir().mkpath(QString::fromStdString(directory));
    // Arguments are passed on only for options that were set, so the script keeps its own defaults
    // for the rest. --refuse and --defer are repeated, once for each entry.
    std::vector<std::string> argv = {python, peer("smtpserver.py"), "--outdir", directory, "--mode", options.mode};
    if (!options.certificate.empty())
        argv.insert(argv.end(), {"--cert", options.certificate, "--key", options.key});
    if (!options.user.empty())
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    for (const auto& address : options.refuse)
        argv.insert(argv.end(), {"--refuse", address});
    if (options.greylist > 0)
        argv.insert(argv.end(), {"--greylist", std::to_string(options.greylist)});
    for (const auto& deferred : options.defer)
        argv.insert(argv.end(), {"--defer", deferred.first, std::to_string(deferred.second)});
    if (options.dataDelaySeconds > 0)
        argv.insert(argv.end(), {"--data-delay", std::to_string(options.dataDelaySeconds)});
    if (options.sizeLimit > 0)
        argv.insert(argv.end(), {"--size", std::to_string(options.sizeLimit)});
    process = std::make_unique<ChildProcess>(argv);
    // If no port is announced this throws out of the constructor. The process member is already
    // set by then and is destroyed along with the others.
    serverPort = announcedPort(*process);
}

std::vector<std::string> SmtpServerProcess::messageFiles() const
{
    std::vector<std::string> files;
    // Counts up from 1 and stops at the first missing number, so a file behind a gap would not be
    // seen.
    for (std::size_t n = 1;; ++n) {
        const std::string file = outputDirectory + "/message-" + std::to_string(n) + ".eml";
        if (!QFile::exists(QString::fromStdString(file)))
            return files;
        files.push_back(file);
    }
}

bool SmtpServerProcess::waitForMessages(std::size_t count, std::chrono::milliseconds timeout)
{
    // The steady clock does not jump when the system time is changed. The deadline is looked at
    // only after a count fell short, so even a timeout of 0 gets one look at the directory.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (messageFiles().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QJsonObject SmtpServerProcess::envelope(std::size_t index) const
{
    // The index counts from 0 and the files from 1: index 0 reads message-1.json, which belongs to
    // messageFiles()[0].
    const std::string file = outputDirectory + "/message-" + std::to_string(index + 1) + ".json";
    return QJsonDocument::fromJson(QByteArray::fromStdString(TempDir::readFile(file))).object();
}

ScriptedServer::ScriptedServer(const QJsonArray& steps)
{
    // The whole script travels as one command line argument, as compact JSON.
    const QByteArray script = QJsonDocument(steps).toJson(QJsonDocument::Compact);
    process = std::make_unique<ChildProcess>(std::vector<std::string>{python, peer("scriptedsmtp.py"), script.toStdString()});
    serverPort = announcedPort(*process);
}

std::string ScriptedServer::transcript(std::chrono::milliseconds timeout)
{
    // Returns what was printed up to "DONE" or later. As the server finishes with the connection,
    // a caller must have closed its client first or this runs into the timeout.
    if (!process->waitForOutput("DONE", timeout))
        throw std::runtime_error("scripted server did not finish: " + process->standardError());
    return process->standardOutput();
}

std::vector<std::string> ScriptedServer::received(std::chrono::milliseconds timeout)
{
    std::vector<std::string> lines;
    const QStringList outLines = QString::fromStdString(transcript(timeout)).split(QLatin1Char('\n'));
    for (const QString& line : outLines) {
        if (line.startsWith(QLatin1String("RECV "))) {
            // What follows "RECV " is one JSON string, so CR and LF of the client's line arrive
            // escaped and do not break the output line. The brackets make an array of it, since a
            // JSON document is parsed here from an array or object: "QUIT\r\n" becomes
            // ["QUIT\r\n"], and its first entry is the line.
            const QJsonDocument document = QJsonDocument::fromJson(("[" + line.mid(5) + "]").toUtf8());
            lines.push_back(document.array().at(0).toString().toStdString());
        }
    }
    return lines;
}

} // namespace PharoluxTest
