#ifndef PHAROLUX_TESTS_WAITUNTIL_H
#define PHAROLUX_TESTS_WAITUNTIL_H

#include <chrono>
#include <functional>

namespace PharoluxTest {

// Looks at the condition every 20 ms until it holds (true) or the time is up
// (false): for what a test can only see by looking, such as a file a program
// writes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

} // namespace PharoluxTest

#endif
