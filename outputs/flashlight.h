#ifndef PHAROLUX_FLASHLIGHT_H
#define PHAROLUX_FLASHLIGHT_H

#include <boost/thread/mutex.hpp>

#include <sys/types.h>

#include <string>
#include <vector>

namespace Pharolux {

// Driver of the relay that powers the laboratory's flash light, on the serial
// device node it is given. Each switch is one transaction on that node: open,
// configure, write the three-byte command, close. Nothing is read back; the
// only thing kept is which device took the last command.
class FlashLight
{
public:
    explicit FlashLight(std::string deviceNode);
    ~FlashLight();

    FlashLight(const FlashLight&) = delete;
    FlashLight& operator=(const FlashLight&) = delete;

    // Both report their errors on standard error and never throw.
    void switchOn();
    void switchOff();

    // One switch that tells whether the command reached the line. A failure
    // is reported on standard error as by switchOn()/switchOff() only when
    // asked, so that a caller that tries again every second reports a lasting
    // failure once. Never throws.
    bool switchTo(bool on, bool reportFailure);

    // For a check of the settings: opens and configures the relay's line as a
    // switch would, then closes it without writing a command. Returns "" when
    // that worked, else the reason.
    std::string checkDevice();

    // True when the device node no longer leads to the device that took the
    // last command: the board was plugged in again (a new device node), the
    // node's link points elsewhere, or the node is gone. Also true before the
    // first command. A board that comes back has forgotten what it was told.
    bool deviceReplaced();

    const std::string& device() const { return deviceNode; }

private:

    void switchInternal(bool on);
    static std::vector<unsigned char> createCommand(bool on);
    void openSerialInterface();
    void configureSerialInterface();
    void writeSerialInteface(std::vector<unsigned char> command);
    void closeSerialInterface();

    // Which device a node leads to: its device numbers and its inode.
    struct Identity
    {
        dev_t device = 0;
        dev_t special = 0;
        ino_t inode = 0;
        bool known = false;
        bool operator==(const Identity& other) const
        {
            return known && other.known && device == other.device && special == other.special && inode == other.inode;
        }
    };

    const std::string deviceNode;
    boost::mutex interfaceMutex;
    Identity lastTaken; // under interfaceMutex
    int fileDescriptor;
    bool interfaceOpen;
};

} // namespace Pharolux

#endif
