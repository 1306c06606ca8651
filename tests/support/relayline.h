#ifndef PHAROLUX_TESTS_RELAYLINE_H
#define PHAROLUX_TESTS_RELAYLINE_H

#include <chrono>
#include <string>

namespace PharoluxTest {

// The flash-light relay's serial line: a pseudo-terminal whose slave side the
// program under test opens by name, while the test reads the master side.
//
// The daemon tells the relay the wanted state again now and then; by default
// the line shows what the relay was told to change to, a command that repeats
// the one before it left out. Made with Repeats::Shown, it shows every byte.
class RelayLine
{
public:
    static const std::string onCommand;
    static const std::string offCommand;

    enum class Repeats { LeftOut, Shown };

    explicit RelayLine(Repeats repeats = Repeats::LeftOut);
    ~RelayLine();
    RelayLine(const RelayLine&) = delete;
    RelayLine& operator=(const RelayLine&) = delete;

    // Everything that arrives within the time.
    std::string read(std::chrono::milliseconds within);
    // Waits until as many bytes as expected have arrived; returns what did.
    std::string waitFor(const std::string& expected, std::chrono::milliseconds timeout);

    std::string slaveName;

private:
    std::string take(std::string bytes);

    Repeats repeats;
    std::string partial; // the start of a command not all here yet
    std::string last;    // the last command shown
    int master = -1;
    int slave = -1;
};

} // namespace PharoluxTest

#endif
