/*
 * Starts a program with fork and execve and collects its two output streams through pipes. A
 * reader thread drains the pipes into two strings; the waiting and reading methods look at those
 * strings under the mutex, which also guards the flag saying the reader has finished. The exit is
 * tracked apart from that: reap() is the one place that calls waitpid, and it keeps the result,
 * which the reader thread never touches. Ending an object goes in a fixed order: kill and reap,
 * join the reader, close the pipes.
 */
#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace PharoluxTest {

// Counts matches that do not overlap, since the search goes on behind each match: "aa" occurs
// twice in "aaaa", not three times.
int countOccurrences(const std::string& haystack, const std::string& needle)
{
    // An empty needle matches everywhere and would not move the position on, so the loop would
    // never end.
    if (needle.empty())
        return 0;
    int count = 0;
    for (std::size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + needle.size()))
        ++count;
    return count;
}

std::map<std::string, std::string> keyValueLines(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first '=' splits, so "A=b=c" gives A the value "b=c". When a key comes again,
        // the later line wins.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

ChildProcess::Outcome ChildProcess::run(const std::vector<std::string>& argv, const Options& options,
                                        std::chrono::milliseconds timeout)
{
    ChildProcess process(argv, options);
    Outcome outcome;
    outcome.status = process.waitForExit(timeout);
    // The status stays -1 after the kill, so the caller can tell a timeout from an exit.
    if (outcome.status == -1)
        process.kill();
    outcome.out = process.standardOutput();
    outcome.err = process.standardError();
    return outcome;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
    : ownGroup(options.newProcessGroup)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of other programs the test starts; a stray copy of
    // a write end would hold back the end of file the reader waits for.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // Prepare everything the child needs before fork: after it only
    // async-signal-safe calls are allowed.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(const_cast<const char*>(*e), eq)] = eq + 1;
    }
    // Unsetting comes before setting, so a name in both lists ends up set.
    for (const auto& name : options.unsetEnvironment)
        env.erase(name);
    for (const auto& [name, value] : options.setEnvironment)
        env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // The pointers lead into envStrings, which must be complete by now: a later push_back could
    // move the strings.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);
    const std::string dir = options.workingDirectory;

    childPid = fork();
    if (childPid < 0)
        throw std::runtime_error("fork failed");
    if (childPid == 0) {
        // Parent and child both set the group, so it exists whichever runs first; otherwise an
        // early kill() could miss it. The parent's call may fail once the child has run execve,
        // which does no harm.
        if (ownGroup)
            setpgid(0, 0);
        // The copies made by dup2 do not carry the close-on-exec flag, so they stay open in the
        // new program.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        // Start with default dispositions and an empty mask, as from a shell.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        // _exit leaves out the exit handlers and the stdio buffers copied from the test. The codes
        // 126 and 127 follow the shell's custom.
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, so argv[0] must be a path; a relative one counts from the
        // working directory just set.
        execve(argp[0], argp.data(), envp.data());
        const char msg[] = "exec failed\n";
        (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
        _exit(127);
    }
    if (ownGroup)
        setpgid(childPid, childPid);
    // With its own write ends still open the parent would never see the end of file on the pipes.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    reader = std::thread([this] { readerLoop(); });
}

ChildProcess::~ChildProcess()
{
    // The kill comes first because the reader ends only when the pipes are closed at the other
    // end; the descriptors are closed last because the reader uses them.
    kill();
    if (reader.joinable())
        reader.join();
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
}

void ChildProcess::readerLoop()
{
    bool outOpen = true;
    bool errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll passes over a negative descriptor, so a stream that has ended no longer wakes the
        // loop.
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
        int n = poll(fds, 2, 200);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // After a hang-up, read still hands out what is left in the pipe; only then does it
            // return 0 and the stream counts as ended.
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Set after the last append, so whoever sees the flag under the lock also sees the whole
    // output.
    std::lock_guard<std::mutex> lock(mutex);
    readerDone = true;
}

std::string ChildProcess::standardOutput()
{
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

std::string ChildProcess::standardError()
{
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

bool ChildProcess::waitForText(bool error, const std::string& text, std::chrono::milliseconds timeout, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        bool done;
        {
            // Text and flag are read under one lock: if the reader was done, this search covered
            // all output and waiting longer is no use. The lock is released before the sleep so
            // that the reader can append.
            std::lock_guard<std::mutex> lock(mutex);
            if (countOccurrences(error ? err : out, text) >= count)
                return true;
            done = readerDone;
        }
        if (done || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, int count)
{
    return waitForText(false, text, timeout, count);
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout, int count)
{
    return waitForText(true, text, timeout, count);
}

void ChildProcess::sendSignal(int signalNumber)
{
    // Once the process is reaped, its pid may belong to another one, so no signal is sent any
    // more.
    if (childPid > 0 && !exited)
        ::kill(childPid, signalNumber);
}

// Returns whether the process has ended. waitpid hands out a status only once, so it is stored for
// later calls. Without blocking, a result of 0 means still running.
bool ChildProcess::reap(bool block)
{
    if (exited)
        return true;
    int st = 0;
    pid_t r = waitpid(childPid, &st, block ? 0 : WNOHANG);
    if (r == childPid) {
        exited = true;
        status = st;
    } else if (r < 0 && errno == ECHILD) {
        // Not ours to wait for (e.g. in a forked copy of the test): leave it alone.
        exited = true;
    }
    return exited;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the reader take the last output.
    if (reader.joinable())
        reader.join();
    return status;
}

bool ChildProcess::running()
{
    return !reap(false);
}

void ChildProcess::kill()
{
    // This also reaps a process that has already ended, and leaves alone one that reap() finds is
    // not a child of the caller.
    if (childPid <= 0 || reap(false))
        return;
    if (ownGroup)
        ::kill(-childPid, SIGKILL);
    ::kill(childPid, SIGKILL);
    // Blocking is fine here, as SIGKILL can be neither caught nor ignored.
    reap(true);
}

} // namespace PharoluxTest
