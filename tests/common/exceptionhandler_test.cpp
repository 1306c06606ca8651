/*
 * Checks the texts that ExceptionHandler prints and how its fatal form ends the process. Non-fatal
 * reports run in the test process with std::cerr and std::cout redirected by Capture; fatal ones
 * run inside EXPECT_EXIT, which uses a child process, so their exit does not end the test program.
 */
#include "exceptionhandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

using Pharolux::ExceptionHandler;

namespace {

class RelayJammed : public std::runtime_error
{
public:
    RelayJammed() : std::runtime_error("relay jammed") {}
};

// Captures what the handler writes to std::cerr and std::cout.
class Capture
{
public:
    // err and out are declared before the saved pointers and so exist when this initializer list
    // takes their buffers. Moving the pointers above them would use streams not yet constructed.
    Capture() : oldErr(std::cerr.rdbuf(err.rdbuf())), oldOut(std::cout.rdbuf(out.rdbuf())) {}
    // The old buffers go back in the body, before the members are destroyed; otherwise the global
    // streams would point at dead buffers.
    ~Capture()
    {
        std::cerr.rdbuf(oldErr);
        std::cout.rdbuf(oldOut);
    }
    std::ostringstream err;
    std::ostringstream out;

private:
    std::streambuf* oldErr;
    std::streambuf* oldOut;
};

// Its message appears if the process ends through exit, which destroys static objects; _exit or
// abort would skip it.
struct StaticWitness
{
    ~StaticWitness() { std::cerr << "static destructor ran" << std::endl; }
};

} // namespace

TEST(ExceptionHandler, ReportsAndContinues)
{
    struct Case
    {
        std::function<void()> report;
        std::string expected;
    };
    // The lambdas hold these by reference, so they must outlive the loop over the cases.
    std::runtime_error boom("boom");
    RelayJammed jammed;
    const Case cases[] = {
        {[&] { ExceptionHandler(boom, "switching on the flash light.", false); },
         "An exception of type std::runtime_error occured while switching on the flash light.\n"
         "Error Message: boom\n"
         "Dazzled and confused, but trying to continue...\n"},
        // The dynamic type is named, not the type of the reference.
        {[&] { ExceptionHandler(jammed, "switching off the flash light.", false); },
         "An exception of type (anonymous namespace)::RelayJammed occured while switching off the flash light.\n"
         "Error Message: relay jammed\n"
         "Dazzled and confused, but trying to continue...\n"},
        {[&] { ExceptionHandler(boom, "", false); },
         "An exception of type std::runtime_error occured while \n"
         "Error Message: boom\n"
         "Dazzled and confused, but trying to continue...\n"},
        {[&] { ExceptionHandler("Beedo::stop_internal()", false); },
         "An unknown exception occured while Beedo::stop_internal()\n"
         "Dazzled and confused, but trying to continue...\n"},
    };
    for (const Case& c : cases) {
        Capture capture;
        c.report();
        EXPECT_EQ(capture.err.str(), c.expected);
        EXPECT_EQ(capture.out.str(), "");
    }
}

TEST(ExceptionHandlerDeathTest, FatalReportExitsWithStatusOneThroughExit)
{
    // The pattern is anchored at both ends, so a "returned" line or a missing destructor message
    // fails it. The witness is constructed when the child executes the block.
    EXPECT_EXIT(
        {
            static StaticWitness witness;
            std::runtime_error boom("boom");
            ExceptionHandler(boom, "starting the Pharolux daemon.", true);
            std::cerr << "returned" << std::endl;
        },
        ::testing::ExitedWithCode(1),
        "^An exception of type std::runtime_error occured while starting the Pharolux daemon.\n"
        "Error Message: boom\n"
        "Exiting gracefully...\n"
        "static destructor ran\n$");

    EXPECT_EXIT(
        {
            static StaticWitness witness;
            ExceptionHandler("instanciating AlarmConfiguration.", true);
        },
        ::testing::ExitedWithCode(1),
        "^An unknown exception occured while instanciating AlarmConfiguration.\n"
        "Exiting gracefully...\n"
        "static destructor ran\n$");
}
