#ifndef PHAROLUX_OPENWIRE_LIBRARY_H
#define PHAROLUX_OPENWIRE_LIBRARY_H

namespace openwire {

// Start and end of the messaging library's use in a process. Calls may nest;
// each initializeLibrary needs its shutdownLibrary.
class Library
{
public:
    // Raises std::runtime_error when the library cannot work here (a zlib
    // whose interface does not match the one it was built with).
    static void initializeLibrary();
    static void shutdownLibrary();
    static bool isInitialized();
};

} // namespace openwire

#endif
