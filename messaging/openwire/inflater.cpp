/*
 * Unpacks a zlib stream into a string in chunks of 16 KB, holding the output to a limit set by the
 * caller. Input that is broken, cut short or followed by further bytes raises ProtocolError, and
 * inflateEnd runs before each of those throws.
 */
#include "inflater.h"

#include "protocolerror.h"

#include <zlib.h>

#include <climits>

namespace openwire {

std::string Inflater::inflate(const char* compressed, std::size_t size, std::size_t limit)
{
    // zlib counts its input in a uInt, so the cast below would cut a larger size short.
    if (size > UINT_MAX)
        throw ProtocolError("compressed body too large");
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw ProtocolError("cannot initialise zlib");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed));
    stream.avail_in = static_cast<uInt>(size);

    std::string out;
    char chunk[16384];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = ::inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            const std::string reason = stream.msg ? stream.msg : "error " + std::to_string(result);
            inflateEnd(&stream);
            // With the input used up and the stream not ended, zlib can make no progress and
            // reports this; empty input ends here too.
            if (result == Z_BUF_ERROR)
                throw ProtocolError("compressed body ends before its zlib stream does");
            throw ProtocolError("compressed body is no valid zlib stream: " + reason);
        }
        // Checked before the output grows, so that no more than the limit is
        // ever held.
        const std::size_t produced = sizeof chunk - stream.avail_out;
        // out never exceeds limit, so the subtraction cannot wrap. With a limit of 20000, a first
        // full chunk of 16384 leaves room for 3616.
        if (produced > limit - out.size()) {
            inflateEnd(&stream);
            throw ProtocolError("compressed body inflates to more than " + std::to_string(limit) + " bytes");
        }
        out.append(chunk, produced);
    }
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing)
        throw ProtocolError("bytes left over after the compressed body");
    return out;
}

} // namespace openwire
