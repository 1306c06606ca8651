#ifndef PHAROLUX_TESTS_CHILDPROCESS_H
#define PHAROLUX_TESTS_CHILDPROCESS_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace PharoluxTest {

// A program run by a test, with its standard output and standard error
// collected in the background. The process is killed if still running when
// the object goes.
class ChildProcess
{
public:
    struct Options
    {
        std::map<std::string, std::string> setEnvironment; // added or replaced
        std::vector<std::string> unsetEnvironment;
        std::string workingDirectory;
        bool newProcessGroup = false;
    };

    // What a program that was run to its end left behind.
    struct Outcome
    {
        int status; // raw wait status; -1 when it was still running at the timeout (then killed)
        std::string out;
        std::string err;
    };

    // Runs the program until it ends or the timeout runs out.
    static Outcome run(const std::vector<std::string>& argv, const Options& options, std::chrono::milliseconds timeout);

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options()) {}
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }

    std::string standardOutput();
    std::string standardError();

    // Wait until the text appears on standard output (or error) at least
    // `count` times; false on timeout or when the process ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, int count = 1);
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout, int count = 1);

    void sendSignal(int signalNumber);

    // The raw wait status, or -1 when the process is still running at the timeout.
    int waitForExit(std::chrono::milliseconds timeout);
    bool running();

    // Kill the process (and its group, if it has one) and reap it.
    void kill();

private:
    void readerLoop();
    bool waitForText(bool error, const std::string& text, std::chrono::milliseconds timeout, int count);
    bool reap(bool block);

    pid_t childPid = -1;
    bool ownGroup = false;
    int outFd = -1;
    int errFd = -1;
    std::mutex mutex;
    std::string out;
    std::string err;
    bool exited = false;
    int status = 0;
    bool readerDone = false;
    std::thread reader;
};

int countOccurrences(const std::string& haystack, const std::string& needle);

// The "KEY=VALUE" lines of a text; other lines are passed over.
std::map<std::string, std::string> keyValueLines(const std::string& text);

} // namespace PharoluxTest

#endif
