/*
 * Runs a broker as a child process that tests can stop and start again. Construction settles what
 * stays fixed for the object's life, namely the script, the ports and, with TLS, a key store made
 * by openssl, and then calls start(). That turns the settings into arguments and environment
 * variables and, unless a shared store is used, waits for the ports. Since all of this stays in
 * the object and its temporary directory, stop() followed by start() brings the broker back at the
 * same address.
 */
#include "brokerprocess.h"

#include "ports.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <stdexcept>
#include <vector>

namespace PharoluxTest {

namespace {

// A copy of scripts/broker that puts the elements into the configuration it
// writes, after the plugins; the rest of the script stays as it is.
std::string scriptWith(const std::string& elements, const TempDir& dir)
{
    const std::string original = PHAROLUX_SOURCE_DIR "/scripts/broker";
    std::string text = TempDir::readFile(original);
    // The newlines and the indentation belong to the match, so a mention of $plugins inside
    // another line does not count, and the insertion point falls at the start of the next line.
    const std::string anchor = "\n    $plugins\n";
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos)
        throw std::runtime_error(original + " has no line \"$plugins\" to put broker elements after");
    // Inside an unquoted here-document: the shell must leave them as they are.
    std::string quoted;
    // For example, ${x} becomes \${x}, which the shell writes out as ${x} again.
    for (char c : elements) {
        if (c == '$' || c == '`' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    text.insert(at + anchor.size(), "    " + quoted + "\n");
    const std::string copy = dir.file("broker-script");
    TempDir::writeFile(copy, text);
    if (chmod(copy.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + copy + " executable");
    return copy;
}

// Needs at least two elements in argv, because the error message names both. The -1 of a timeout
// is tested first, as it is not a wait status that the macros could take apart.
void run(const std::vector<std::string>& argv)
{
    const ChildProcess::Outcome outcome = ChildProcess::run(argv, {}, std::chrono::seconds(60));
    if (outcome.status == -1 || !WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + outcome.out + outcome.err);
}

// A self-signed CA certificate and its key (EC keys: made at once).
void makeAuthority(const std::string& certificate, const std::string& key, const std::string& name)
{
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=" + name,
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

const char* const keyStorePassword = "pharolux-test";

} // namespace

BrokerProcess::BrokerProcess(const std::string& user, const std::string& password,
                             const std::string& connectorOptions, const std::string& brokerElements)
    : BrokerProcess([&] {
        Options options;
        options.user = user;
        options.password = password;
        options.connectorOptions = connectorOptions;
        options.brokerElements = brokerElements;
        return options;
    }())
{
}

// The initialisers rely on dir being declared before script: scriptWith() writes its copy into
// that directory. If start() throws, the destructor does not run, but the process member is still
// destroyed and kills the child.
BrokerProcess::BrokerProcess(const Options& options)
    : settings(options)
    , script(options.brokerElements.empty() ? std::string(PHAROLUX_SOURCE_DIR "/scripts/broker")
                                            : scriptWith(options.brokerElements, dir))
    , brokerPort(freePort())
{
    if (options.tls) {
        makeKeyStore(options.certificateNames);
        tlsPort = freePort();
        // Nothing listens on brokerPort yet, so freePort() may return the same number again.
        while (tlsPort == brokerPort)
            tlsPort = freePort();
    }
    start();
}

void BrokerProcess::makeKeyStore(const std::string& names)
{
    const std::string tls = dir.file("tls");
    // Comes first because the keys and certificates below are all written into this directory. An
    // existing directory is an error too, so this works once per object.
    if (mkdir(tls.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + tls);
    makeAuthority(caCertificate(), tls + "/ca.key", "Pharolux Test Broker CA");
    makeAuthority(otherCaCertificate(), tls + "/other-ca.key", "Pharolux Other Test CA");
    run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", tls + "/broker.key", "-out", tls + "/broker.csr", "-subj", "/CN=Pharolux Test Broker"});
    TempDir::writeFile(tls + "/broker.ext", "subjectAltName=" + names + "\n"
                                            "basicConstraints=CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\n");
    // Signing needs the CA pair, the request and the extension file from the steps above. The
    // names come from that file, not from the request.
    run({"/usr/bin/openssl", "x509", "-req", "-in", tls + "/broker.csr", "-CA", caCertificate(), "-CAkey",
         tls + "/ca.key", "-CAcreateserial", "-out", tls + "/broker.pem", "-days", "2", "-extfile", tls + "/broker.ext"});
    // The broker's Java reads the PKCS12 key store as it is. Without the CA:
    // the broker shows its own certificate only, as brokers usually do.
    run({"/usr/bin/openssl", "pkcs12", "-export", "-in", tls + "/broker.pem", "-inkey", tls + "/broker.key",
         "-name", "broker", "-out", tls + "/broker.p12", "-passout",
         std::string("pass:") + keyStorePassword});
}

BrokerProcess::~BrokerProcess()
{
    stop();
}

void BrokerProcess::start()
{
    std::vector<std::string> argv = {script, std::to_string(brokerPort), dir.path()};
    // Without a user name a password is ignored.
    if (!settings.user.empty()) {
        argv.push_back(settings.user);
        argv.push_back(settings.password);
    }
    ChildProcess::Options options;
    // The script may have children of its own; with a group, kill() reaches them as well.
    options.newProcessGroup = true;
    if (!settings.connectorOptions.empty())
        options.setEnvironment["PHAROLUX_BROKER_CONNECTOR_OPTIONS"] = settings.connectorOptions;
    if (settings.tls) {
        options.setEnvironment["PHAROLUX_BROKER_SSL_PORT"] = std::to_string(tlsPort);
        options.setEnvironment["PHAROLUX_BROKER_KEYSTORE"] = dir.file("tls/broker.p12");
        options.setEnvironment["PHAROLUX_BROKER_KEYSTORE_PASSWORD"] = keyStorePassword;
        if (!settings.tlsConnectorOptions.empty())
            options.setEnvironment["PHAROLUX_BROKER_SSL_CONNECTOR_OPTIONS"] = settings.tlsConnectorOptions;
    }
    if (!settings.sharedStore.empty())
        options.setEnvironment["PHAROLUX_BROKER_SHARED_STORE"] = settings.sharedStore;
    process = std::make_unique<ChildProcess>(argv, options);
    // With TLS this skips the wait for that port too; waitUntilListening() looks at the tcp port
    // alone.
    if (!settings.sharedStore.empty())
        return;
    if (!waitForPort(brokerPort, std::chrono::seconds(60)))
        throw std::runtime_error("broker did not start on port " + std::to_string(brokerPort) + ":\n" + output());
    // The broker opens its connectors one after the other.
    if (settings.tls && !waitForPort(tlsPort, std::chrono::seconds(30)))
        throw std::runtime_error("broker did not open its TLS port " + std::to_string(tlsPort) + ":\n" + output());
}

bool BrokerProcess::waitUntilListening(std::chrono::milliseconds timeout)
{
    return waitForPort(brokerPort, timeout);
}

// Does nothing when already stopped, so the destructor may follow an explicit call.
void BrokerProcess::stop()
{
    if (!process)
        return;
    process->sendSignal(SIGTERM);
    // A broker paused with SIGSTOP cannot act on SIGTERM, so it is killed after the full 20
    // seconds.
    if (process->waitForExit(std::chrono::seconds(20)) == -1)
        process->kill();
    // From here on output() returns an empty string; read it before stopping.
    process.reset();
}

} // namespace PharoluxTest
