// libFuzzer target for everything that decodes what the broker sends: the
// frame decoder at every version, message bodies (maps, texts, compressed
// content), primitive maps and modified UTF-8.
//
// Input: byte 0 picks the OpenWire version (1-12) and byte 1 holds flags
// (bit 0: stack traces negotiated, bit 1: the rest is a primitive map body,
// bit 2: the rest is a zlib stream, bit 3: the rest is the content of a
// message whose kind bits 4-5 pick (map, text, bytes, plain) and bit 6 marks
// compressed, decoded under small limits); otherwise the rest is one frame
// without its size prefix, whose dispatch head is also read from every prefix
// length that byte 0 suggests, and which the dispatch decoder must either
// leave to the generic path or decode to the same.

#include "conversionerror.h"
#include "bytewriter.h"
#include "datastructure.h"
#include "dispatchdecoder.h"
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

// Small limits, so that inputs reach them.
MessageLimits smallLimits()
{
    MessageLimits limits;
    limits.maxBodySize = 32 * 1024;
    limits.maxInflatedSize = 64 * 1024;
    return limits;
}

void decodeBody(const std::string& content, std::uint8_t flags)
{
    static const std::uint8_t kinds[] = {Type::MapMessage, Type::TextMessage, Type::BytesMessage, Type::Message};
    StructurePtr message = DataStructure::create(kinds[(flags >> 4) & 3]);
    message->setString(MessageIndex::Content, content);
    message->setNumber(MessageIndex::Compressed, (flags & 64) ? 1 : 0);
    MessageDecoder::decode(*message, smallLimits());
}

void decodeMessages(const DataStructure& structure)
{
    if (structure.type == Type::MessageDispatch) {
        if (const StructurePtr& message = structure.object(DispatchIndex::Message)) {
            if (message->type >= Type::Message && message->type <= Type::BlobMessage)
                MessageDecoder::decode(*message, smallLimits());
        }
    } else if (structure.type >= Type::Message && structure.type <= Type::BlobMessage) {
        MessageDecoder::decode(structure, smallLimits());
    } else if (structure.type == Type::ExceptionResponse) {
        if (const auto& throwable = structure.at(ResponseIndex::Exception).throwable)
            throwable->describe();
    }
}

std::string encoded(const Marshaller& marshaller, const StructurePtr& structure)
{
    if (!structure)
        return std::string();
    ByteWriter writer;
    writer.writeUint8(structure->type);
    marshaller.encodeStructure(writer, *structure);
    return writer.take();
}

// The dispatch decoder against the generic path; one per version, kept over
// the inputs so that its reused ids meet other frames.
void compareDispatch(const Marshaller& marshaller, int version, const std::string& frame)
{
    static DispatchDecoder* decoders[Marshaller::highestVersion + 1] = {};
    if (!decoders[version])
        decoders[version] = new DispatchDecoder(version);
    DispatchContent fast;
    if (!decoders[version]->decode(frame.data(), frame.size(), smallLimits(), fast))
        return;
    // Taken: the generic path must decode it to the same.
    StructurePtr dispatch = marshaller.decodeFrame(frame.data(), frame.size());
    const StructurePtr& message = dispatch->object(DispatchIndex::Message);
    StructurePtr destination = dispatch->object(DispatchIndex::Destination);
    if (!destination)
        destination = message->object(MessageIndex::Destination);
    if (encoded(marshaller, fast.consumerId) != encoded(marshaller, dispatch->object(DispatchIndex::ConsumerId))
        || encoded(marshaller, fast.destination) != encoded(marshaller, destination)
        || encoded(marshaller, fast.messageId) != encoded(marshaller, message->object(MessageIndex::MessageId)))
        __builtin_trap();
    std::string refusal;
    DecodedMessage generic;
    try {
        generic = MessageDecoder::decode(*message, smallLimits());
    } catch (ProtocolError& error) {
        refusal = error.what();
    }
    if (refusal != fast.refusal)
        __builtin_trap();
    if (refusal.empty()
        && (generic.kind != fast.message.kind || generic.memory != fast.message.memory
            || generic.content != fast.message.content || generic.map.encode() != fast.message.map.encode()
            || generic.properties.encode() != fast.message.properties.encode()
            || generic.timestamp != fast.message.timestamp || generic.correlationId != fast.message.correlationId))
        __builtin_trap();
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
        } else if (flags & 8) {
            decodeBody(rest, flags);
        } else {
            const Marshaller marshaller(version, (flags & 1) != 0);
            // The head of a dispatch, as of one too large to take whole.
            try {
                marshaller.decodeDispatchHead(rest.data(), rest.size() - (rest.size() ? data[0] % rest.size() : 0));
            } catch (ProtocolError&) {
            }
            compareDispatch(marshaller, version, rest);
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
