#ifndef PHAROLUX_TESTS_STDERRTAP_H
#define PHAROLUX_TESTS_STDERRTAP_H

#include "tempdir.h"

#include <chrono>
#include <string>

namespace PharoluxTest {

// Standard error into a file while the object lives, readable at any time,
// so that a test can wait for a line; unlike gtest's capture it ends with
// its scope, also when the test fails halfway.
class StderrTap
{
public:
    StderrTap();
    ~StderrTap();
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    std::string text() const;
    // False when the text has not appeared within the timeout.
    bool waitFor(const std::string& wanted, std::chrono::milliseconds timeout) const;

private:
    TempDir dir;
    std::string path;
    int saved = -1;
};

} // namespace PharoluxTest

#endif
