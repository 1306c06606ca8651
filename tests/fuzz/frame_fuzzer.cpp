// libFuzzer target for everything that decodes what the broker sends: the
// frame decoder at every version, message bodies (maps, texts, compressed
// content), primitive maps and modified UTF-8.
//
// Input: byte 0 picks the OpenWire version (1-12) and byte 1 holds flags
// (bit 0: stack traces negotiated, bit 1: the rest is a primitive map body,
// bit 2: the rest is a zlib stream); the rest is one frame without its size
// prefix.

#include "conversionerror.h"
#include "datastructure.h"
#include "inflater.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "protocolerror.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace openwire;

namespace {

void decodeMessages(const DataStructure& structure)
{
    if (structure.type == Type::MessageDispatch) {
        if (const StructurePtr& message = structure.object(DispatchIndex::Message)) {
            if (message->type >= Type::Message && message->type <= Type::BlobMessage)
                MessageDecoder::decode(*message, MessageLimits());
        }
    } else if (structure.type >= Type::Message && structure.type <= Type::BlobMessage) {
        MessageDecoder::decode(structure, MessageLimits());
    } else if (structure.type == Type::ExceptionResponse) {
        if (const auto& throwable = structure.at(ResponseIndex::Exception).throwable)
            throwable->describe();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int version = 1 + data[0] % Marshaller::highestVersion;
    const std::uint8_t flags = data[1];
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    try {
        if (flags & 2) {
            PrimitiveMap::decode(rest);
        } else if (flags & 4) {
            Inflater::inflate(rest, 1 << 20);
        } else {
            const Marshaller marshaller(version, (flags & 1) != 0);
            StructurePtr structure = marshaller.decodeFrame(rest.data(), rest.size());
            if (structure) {
                decodeMessages(*structure);
                // Whatever decodes must encode again, and that encoding must
                // decode to the same (booleans other than 1 become 1 on the way).
                const std::string again = marshaller.encodeFrame(*structure);
                StructurePtr back = marshaller.decodeFrame(again.data() + 4, again.size() - 4);
                if (!back || marshaller.encodeFrame(*back) != again)
                    __builtin_trap();
            }
        }
    } catch (ProtocolError&) {
    } catch (ConversionError&) {
    }
    ModifiedUtf8::toUtf8(rest);
    return 0;
}
