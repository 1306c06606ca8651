#include "dispatchdecoder.h"

#include "protocolerror.h"
#include "receivedmessage.h"

namespace openwire {

std::unique_ptr<cms::Message> DispatchDecoder::decode(const unsigned char* frame, std::size_t size, std::size_t& cost,
                                                      std::string& refusal) const
{
    try {
        const StructurePtr command = wire.decodeFrame(frame, size);
        const StructurePtr message = command ? command->object(DispatchIndex::Message) : nullptr;
        // The head, read first, said there is one of a message type; a frame
        // that says otherwise on a second reading is not to be trusted.
        if (!message || message->type < Type::Message || message->type > Type::BlobMessage) {
            refusal = "message dispatch does not decode to a message";
            return nullptr;
        }
        DecodedMessage decoded = MessageDecoder::decode(*message, limits);
        cost = size + decoded.memory;
        return ReceivedMessage::make(std::move(decoded));
    } catch (ProtocolError& error) {
        refusal = error.what();
    }
    return nullptr;
}

} // namespace openwire
