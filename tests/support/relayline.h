#ifndef PHAROLUX_TESTS_RELAYLINE_H
#define PHAROLUX_TESTS_RELAYLINE_H

#include <chrono>
#include <string>

namespace PharoluxTest {

// The flash-light relay's serial line: a pseudo-terminal whose slave side the
// program under test opens by name, while the test reads the master side.
class RelayLine
{
public:
    static const std::string onCommand;
    static const std::string offCommand;

    RelayLine();
    ~RelayLine();
    RelayLine(const RelayLine&) = delete;
    RelayLine& operator=(const RelayLine&) = delete;

    // Everything that arrives within the time.
    std::string read(std::chrono::milliseconds within);
    // Waits until as many bytes as expected have arrived; returns what did.
    std::string waitFor(const std::string& expected, std::chrono::milliseconds timeout);

    std::string slaveName;

private:
    int master = -1;
    int slave = -1;
};

} // namespace PharoluxTest

#endif
