#include "flashlight.h"

#include "exceptionhandler.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace Pharolux {

namespace {

// How long a write waits for a line that does not take the bytes. The
// flash-light thread must not hang on a jammed line while holding the
// interface lock.
constexpr std::chrono::milliseconds writeDeadline(1000);

} // namespace

FlashLight::FlashLight(std::string deviceNode)
    : deviceNode(std::move(deviceNode))
    , fileDescriptor(-1)
    , interfaceOpen(false)
{
}

FlashLight::~FlashLight()
{
    if (interfaceOpen)
        closeSerialInterface();
}

void FlashLight::switchOn()
{
    switchTo(true, true);
}

void FlashLight::switchOff()
{
    switchTo(false, true);
}

bool FlashLight::switchTo(bool on, bool reportFailure)
{
    const char* context = on ? "switching on the flash light." : "switching off the flash light.";
    try {
        switchInternal(on);
        return true;
    } catch (std::exception& exception) {
        if (reportFailure)
            ExceptionHandler(exception, context, false);
    } catch (...) {
        if (reportFailure)
            ExceptionHandler(context, false);
    }
    return false;
}

std::string FlashLight::checkDevice()
{
    if (deviceNode.empty())
        return "no relay device is set (FlashLightRelaisDeviceNode)";
    struct stat node {};
    if (stat(deviceNode.c_str(), &node) != 0)
        return deviceNode + ": " + std::strerror(errno);
    if (!S_ISCHR(node.st_mode))
        return deviceNode + " is not a character device";
    boost::mutex::scoped_lock lock(interfaceMutex);
    std::string failure;
    try {
        openSerialInterface();
        configureSerialInterface();
    } catch (std::exception& exception) {
        // errno still holds the system's reason: throwing does not set it.
        const int reason = errno;
        failure = deviceNode + ": " + exception.what() + " (" + std::strerror(reason) + ")";
    }
    if (interfaceOpen)
        closeSerialInterface();
    return failure;
}

void FlashLight::switchInternal(bool on)
{
    const std::vector<unsigned char> command = createCommand(on);

    boost::mutex::scoped_lock lock(interfaceMutex);
    try {
        openSerialInterface();
        configureSerialInterface();
        writeSerialInteface(command);
        struct stat taken {};
        lastTaken = fstat(fileDescriptor, &taken) == 0 ? Identity{taken.st_dev, taken.st_rdev, taken.st_ino, true}
                                                       : Identity{};
    } catch (...) {
        lastTaken = Identity{};
        // A failed transaction must not keep the device node: every switch opens
        // it anew, so a descriptor left here would leak with each failure.
        if (interfaceOpen) {
            // Bytes stuck on a jammed line would make close() wait for them to drain.
            tcflush(fileDescriptor, TCOFLUSH);
            closeSerialInterface();
        }
        throw;
    }
    closeSerialInterface();
}

bool FlashLight::deviceReplaced()
{
    struct stat node {};
    const Identity now = stat(deviceNode.c_str(), &node) == 0 ? Identity{node.st_dev, node.st_rdev, node.st_ino, true}
                                                                    : Identity{};
    boost::mutex::scoped_lock lock(interfaceMutex);
    return !(now == lastTaken);
}

std::vector<unsigned char> FlashLight::createCommand(bool on)
{
    return {0xFF, 0x01, static_cast<unsigned char>(on ? 0x01 : 0x00)};
}

void FlashLight::openSerialInterface()
{
    fileDescriptor = open(deviceNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fileDescriptor < 0)
        throw std::runtime_error("Cannot open serial interface for flashlight.");
    interfaceOpen = true;
}

void FlashLight::configureSerialInterface()
{
    if (!interfaceOpen)
        throw std::logic_error("configureSerialInterface() called on closed interface.");

    struct termios settings;
    if (tcgetattr(fileDescriptor, &settings) < 0)
        throw std::runtime_error("Error while reading configuration of serial interface.");

    // 8N1, no flow control of either kind; every other flag stays as the device has it.
    settings.c_iflag |= IGNPAR;
    settings.c_iflag &= ~(IXON | IXOFF);
    settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;

    if (cfsetispeed(&settings, B9600) < 0)
        throw std::runtime_error("Cannot set input baud rate.");
    if (cfsetospeed(&settings, B9600) < 0)
        throw std::runtime_error("Cannot set output baud rate.");
    if (tcsetattr(fileDescriptor, TCSANOW, &settings) < 0)
        throw std::runtime_error("Error while writing configuration of serial interface.");
}

void FlashLight::writeSerialInteface(std::vector<unsigned char> command)
{
    if (!interfaceOpen)
        throw std::logic_error("writeSerialInterface() called on closed interface.");

    const std::vector<unsigned char> buffer(command.begin(), command.end());
    const std::size_t length = buffer.size();

    // The line is non-blocking; while it cannot take the command, wait for it to
    // become writable, but only up to the deadline.
    const auto deadline = std::chrono::steady_clock::now() + writeDeadline;
    ssize_t written = write(fileDescriptor, buffer.data(), length);
    while (written < 0 && errno == EAGAIN) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd line = {fileDescriptor, POLLOUT, 0};
        const int ready = poll(&line, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        written = write(fileDescriptor, buffer.data(), length);
    }

    if (written < 0)
        throw std::runtime_error("An error occured while writing to the serial interface");
    if (static_cast<std::size_t>(written) < length)
        throw std::runtime_error("Could not write all bytes to serial interface");
}

void FlashLight::closeSerialInterface()
{
    interfaceOpen = false;
    close(fileDescriptor);
    fileDescriptor = -1;
}

} // namespace Pharolux
