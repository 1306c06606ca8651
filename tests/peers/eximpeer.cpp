/*
 * Runs a private exim daemon as the mail server that tests send to. The constructor lays out a
 * directory, fills in a configuration template for the chosen mode, has exim check it and starts
 * the daemon, returning only once the port answers. Deliveries and logs are then followed through
 * the files exim writes below that directory, without talking to the daemon. The destructor stops
 * the daemon and whatever is left of its process group.
 */
#include "eximpeer.h"

#include "ports.h"
#include "tempdir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PharoluxTest {

namespace {

const char exim[] = "/usr/sbin/exim4";

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // itself cannot make the loop endless.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void makeDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + path);
    // mkdir's mode is cut by the umask, so with 077 the directory would come out as 0700; chmod
    // sets the full mode, also on a directory that was already there.
    chmod(path.c_str(), 0755);
}

void handOver(const std::string& path, uid_t uid, gid_t gid)
{
    if (chown(path.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to the exim user");
}

std::string readIfThere(const std::string& path)
{
    // exim creates a log only when it has something to write, so a missing file reads as empty
    // instead of being an error.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    return TempDir::readFile(path);
}

} // namespace

EximPeer::EximPeer(const std::string& dir, const Options& options)
    : directory(dir)
{
    const bool root = geteuid() == 0;
    std::string user;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // Started as root, exim works as Debian-exim and its files must be handed to that user;
    // otherwise it works as the caller and nothing changes owner. The account's values are copied
    // at once because the passwd record is static storage that a later lookup may overwrite.
    if (root) {
        const passwd* account = getpwnam("Debian-exim");
        if (!account)
            throw std::runtime_error("no user Debian-exim: is exim4-daemon-light installed?");
        user = account->pw_name;
        uid = account->pw_uid;
        gid = account->pw_gid;
    } else {
        const passwd* account = getpwuid(uid);
        if (!account)
            throw std::runtime_error("the caller has no user name");
        user = account->pw_name;
    }
    const group* userGroup = getgrgid(gid);
    const std::string groupName = userGroup ? userGroup->gr_name : std::to_string(gid);

    // exim works in this directory as its own user, so the way down must be
    // open: the test's own directory above it is opened for passing through.
    const std::string parent = directory.substr(0, directory.find_last_of('/'));
    struct stat parentInfo {};
    // Only a parent owned by the caller is changed, so a shared one such as /tmp stays as it is
    // when another user owns it. A mode of 0700 becomes 0711: others may pass through but not list
    // it.
    if (!parent.empty() && stat(parent.c_str(), &parentInfo) == 0 && parentInfo.st_uid == geteuid())
        chmod(parent.c_str(), (parentInfo.st_mode & 07777) | 0711);
    makeDirectory(directory);
    for (const char* sub : {"spool", "log", "maildir"}) {
        makeDirectory(directory + "/" + sub);
        if (root)
            handOver(directory + "/" + sub, uid, gid);
    }
    if (root)
        handOver(directory, uid, gid);

    // Chosen before the configuration is written, because the port goes into its text as well as
    // onto the command line.
    serverPort = freePort();
    std::string tls;
    std::string mailAcl;
    if (options.mode != Mode::PlainRelay) {
        // Copies that exim's user may read.
        TempDir::writeFile(directory + "/server.pem", TempDir::readFile(options.certificate));
        TempDir::writeFile(directory + "/server.key", TempDir::readFile(options.key));
        // Only the owner may read the key, so under root it has to be handed over below or exim's
        // user could not open it.
        chmod((directory + "/server.key").c_str(), 0600);
        if (root) {
            handOver(directory + "/server.pem", uid, gid);
            handOver(directory + "/server.key", uid, gid);
        }
        // On an unencrypted connection $tls_in_cipher is empty and the last expression gives an
        // empty host list, so AUTH is not offered; once TLS is up it gives *, which is every host.
        tls = "tls_advertise_hosts = *\n"
              "tls_certificate = " + directory + "/server.pem\n"
              "tls_privatekey = " + directory + "/server.key\n"
              // A password only over TLS.
              "auth_advertise_hosts = ${if eq{$tls_in_cipher}{}{}{*}}\n";
        // On this port TLS starts with the connection itself, without a STARTTLS command.
        if (options.mode == Mode::ImplicitTls)
            tls += "tls_on_connect_ports = " + std::to_string(serverPort) + "\n";
        mailAcl = "  deny message = 5.7.0 authentication required\n"
                  "       !authenticated = *\n";
    } else {
        tls = "tls_advertise_hosts =\n";
    }

    std::string config = TempDir::readFile(PHAROLUX_SOURCE_DIR "/tests/peers/exim4.conf.in");
    replaceAll(config, "@TLS@", tls);
    replaceAll(config, "@SIZE_LIMIT@",
               options.messageSizeLimit.empty() ? std::string() : "message_size_limit = " + options.messageSizeLimit);
    // The placeholder is replaced together with its line end, since the rule brings its own; for a
    // plain relay nothing remains, not even a blank line.
    replaceAll(config, "@MAIL_ACL@\n", mailAcl);
    replaceAll(config, "@DIR@", directory);
    replaceAll(config, "@PORT@", std::to_string(serverPort));
    replaceAll(config, "@USER@", user);
    replaceAll(config, "@GROUP@", groupName);
    replaceAll(config, "@LOGIN_USER@", options.user);
    replaceAll(config, "@LOGIN_PASSWORD@", options.password);
    replaceAll(config, "@OFFER_PLAIN@", options.offerPlain ? "true" : "false");
    const std::string configFile = directory + "/exim4.conf";
    TempDir::writeFile(configFile, config);
    chmod(configFile.c_str(), 0644);

    // With -bV exim reads the configuration and exits, so a mistake in it shows up with exim's own
    // message instead of as a port that never opens.
    const ChildProcess::Outcome check = ChildProcess::run({exim, "-C", configFile, "-bV"}, {}, std::chrono::seconds(30));
    if (check.status != 0)
        throw std::runtime_error("exim refuses its configuration: " + check.out + check.err);

    ChildProcess::Options run;
    run.newProcessGroup = true; // the daemon's children go with it
    // -bdf keeps the daemon in the foreground, so the child started here is the daemon itself and
    // its pid can be signalled later.
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{exim, "-C", configFile, "-bdf", "-oX", std::to_string(serverPort)}, run);
    if (!waitForPort(serverPort, std::chrono::seconds(30)))
        throw std::runtime_error("exim did not start: " + process->standardError() + mainLog() + readIfThere(directory + "/log/paniclog"));
}

EximPeer::~EximPeer()
{
    if (!process)
        return;
    // The daemon leads its own process group, so its pid is also the group's number. It is noted
    // before the wait and used negated at the end, where kill then reaches the whole group.
    const pid_t group = process->pid();
    process->sendSignal(SIGTERM);
    if (process->waitForExit(std::chrono::seconds(10)) == -1)
        process->kill();
    // Delivery processes of the daemon's group, if any are left.
    ::kill(-group, SIGKILL);
}

std::vector<std::string> EximPeer::deliveredFiles() const
{
    std::vector<std::string> files;
    const std::string newDir = directory + "/maildir/new";
    // Maildir delivery writes a message elsewhere and moves it into new when finished, so files
    // found here are complete.
    if (DIR* dir = opendir(newDir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                files.push_back(newDir + "/" + entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

bool EximPeer::waitForDeliveries(std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The files are counted before the clock is checked, so even a timeout of zero looks once, and
    // a count of zero succeeds at once. More deliveries than asked for also count as success.
    while (deliveredFiles().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string EximPeer::mainLog() const
{
    return readIfThere(directory + "/log/mainlog");
}

std::string EximPeer::rejectLog() const
{
    return readIfThere(directory + "/log/rejectlog");
}

} // namespace PharoluxTest
