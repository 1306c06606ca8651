#ifndef PHAROLUX_TESTS_EXIMPEER_H
#define PHAROLUX_TESTS_EXIMPEER_H

#include "childprocess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace PharoluxTest {

// Debian's exim4 as a private mail relay on a free loopback port, in the
// foreground, with its configuration (tests/peers/exim4.conf.in), spool, logs
// and maildir under a directory of the test. Run by root, exim works as its
// own user (Debian-exim), so that directory is handed to that user; run by
// anyone else, it works as the caller.
//
// Recipients with the local part "refused" or "refused2" get 550, "busy" gets
// 451; every other recipient is delivered into the maildir, one file each. A
// mail over the size limit is refused with 552.
class EximPeer
{
public:
    enum class Mode {
        PlainRelay,  // no TLS, no login
        StartTls,    // STARTTLS offered; login (after TLS) required for MAIL
        ImplicitTls, // TLS from the first byte; login required for MAIL
    };

    struct Options
    {
        Mode mode = Mode::PlainRelay;
        std::string certificate; // PEM files for the TLS modes
        std::string key;
        std::string user = "operator";
        std::string password = "Alarm-Pass.42";
        bool offerPlain = true; // false: only AUTH LOGIN is offered
        std::string messageSizeLimit; // exim's message_size_limit (announced as SIZE); empty: exim's own
    };

    EximPeer(const std::string& directory, const Options& options);
    ~EximPeer();

    EximPeer(const EximPeer&) = delete;
    EximPeer& operator=(const EximPeer&) = delete;

    int port() const { return serverPort; }

    // The delivered files (maildir/new), sorted by name.
    std::vector<std::string> deliveredFiles() const;
    bool waitForDeliveries(std::size_t count, std::chrono::milliseconds timeout) const;

    std::string mainLog() const;
    std::string rejectLog() const;

private:
    std::string directory;
    int serverPort = 0;
    std::unique_ptr<ChildProcess> process;
};

} // namespace PharoluxTest

#endif
