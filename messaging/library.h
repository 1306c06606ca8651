#ifndef PHAROLUX_OPENWIRE_LIBRARY_H
#define PHAROLUX_OPENWIRE_LIBRARY_H

namespace openwire {

// Start and end of the messaging library's use in a process.
class Library
{
public:
    // Raises std::runtime_error when the library cannot work here (a zlib
    // whose interface does not match the one it was built with), so that
    // this shows at start rather than with the first compressed message.
    static void initializeLibrary();
    // Nothing to release: every connection cleans up after itself.
    static void shutdownLibrary() noexcept {}
};

} // namespace openwire

#endif
