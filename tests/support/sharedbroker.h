#ifndef PHAROLUX_TESTS_SHAREDBROKER_H
#define PHAROLUX_TESTS_SHAREDBROKER_H

#include <string>

namespace PharoluxTest {

// The broker for tests that never stop, pause or kill it. Under CTest it is
// the one broker of the whole run (the fixture pharolux_shared_broker, whose
// record PHAROLUX_SHARED_BROKER names); a test program run by hand starts one
// of its own at the first call, kept until the program ends. Tests on it meet
// other tests running at the same time: each takes topics, client ids and
// subscriptions of its own (uniqueName).
class SharedBroker
{
public:
    static int port();
    static std::string tcpUri();

    // stem followed by a suffix that no other test program of the run uses,
    // nor an earlier call of this one.
    static std::string uniqueName(const std::string& stem);
};

} // namespace PharoluxTest

#endif
