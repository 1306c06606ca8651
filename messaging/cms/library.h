#ifndef PHAROLUX_CMS_LIBRARY_H
#define PHAROLUX_CMS_LIBRARY_H

namespace cms {

// Start and end of the messaging library's use in a process. Declared with
// the interfaces, so that applications need no header of the implementation.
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

} // namespace cms

#endif
