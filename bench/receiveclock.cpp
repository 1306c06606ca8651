/*
 * Takes over socket reads in order to record when the kernel, and then the reader, got the bytes
 * of each latency message. recv() builds one Arrival per successful read, and noteSentItems()
 * files it under the number in each SENT item it finds in the buffer. take() later hands an entry
 * out by that number and removes it. Reader and taker may be different threads, so both sides hold
 * arrivalsMutex while they touch the map.
 */
#include "receiveclock.h"

#include <string.h> // memmem
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex arrivalsMutex;
std::unordered_map<long long, ReceiveClock::Arrival> arrivals;

long long micros(const timeval& t)
{
    return t.tv_sec * 1000000LL + t.tv_usec;
}

// A map item as the broker's client marshals it: the key "SENT" (a two-byte
// length and its bytes), the type of a string (9), the value's two-byte
// length and its digits.
void noteSentItems(const char* data, std::size_t size, const ReceiveClock::Arrival& arrival)
{
    static const char key[] = {0, 4, 'S', 'E', 'N', 'T', 9};
    const char* end = data + size;
    // Ten bytes are the least that can hold an item: 7 of key, 2 of length and 1 digit.
    for (const char* at = data; end - at > static_cast<long>(sizeof key) + 2;) {
        const char* found = static_cast<const char*>(::memmem(at, static_cast<std::size_t>(end - at), key, sizeof key));
        if (!found)
            return;
        const char* value = found + sizeof key;
        if (end - value < 2)
            return;
        // The high byte comes first: 0x00 0x10 gives 16. The casts keep a byte above 0x7F from
        // counting as negative.
        const std::size_t length = (static_cast<unsigned char>(value[0]) << 8) | static_cast<unsigned char>(value[1]);
        value += 2;
        // A long long has at most 19 digits. An empty, longer or cut-off value ends the scan of
        // this read.
        if (length == 0 || length > 19 || end - value < static_cast<long>(length))
            return;
        long long sent = 0;
        for (std::size_t i = 0; i < length && value[i] >= '0' && value[i] <= '9'; ++i)
            sent = sent * 10 + (value[i] - '0');
        {
            std::lock_guard<std::mutex> lock(arrivalsMutex);
            arrivals[sent] = arrival;
        }
        at = value + length;
    }
}

} // namespace

bool ReceiveClock::take(long long sent, Arrival& arrival)
{
    std::lock_guard<std::mutex> lock(arrivalsMutex);
    const auto found = arrivals.find(sent);
    if (found == arrivals.end())
        return false;
    arrival = found->second;
    arrivals.erase(found);
    return true;
}

// The process's recv(): the same read through recvmsg(), with the kernel's
// receive time asked for once per socket and thread.
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags)
{
    static thread_local int timestamped = -1;
    if (timestamped != fd) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        timestamped = fd;
    }
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(fd, &header, flags);
    // End of stream and errors return before another call can change errno.
    if (received <= 0)
        return received;
    timeval now{};
    gettimeofday(&now, nullptr);
    ReceiveClock::Arrival arrival;
    arrival.readMicros = micros(now);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval stamp{};
            // Copied out because CMSG_DATA need not be aligned for a timeval.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            arrival.kernelMicros = micros(stamp);
        }
    }
    // Zero means that the kernel attached no stamp, so there is nothing to split.
    if (arrival.kernelMicros != 0)
        noteSentItems(static_cast<const char*>(buffer), static_cast<std::size_t>(received), arrival);
    return received;
}
