#include "dispatchintake.h"

#include "dispatchdecoder.h"
#include "marshaller.h"
#include "protocolerror.h"
#include "receivedmessage.h"
#include "sessioncore.h"

namespace openwire {

DispatchIntake::DispatchIntake(std::ostream& log, Clock::duration reportInterval) : report(log, reportInterval)
{
}

DispatchIntake::~DispatchIntake() = default;

bool DispatchIntake::take(const Marshaller& wire, const MessageLimits& limits, std::size_t sizeLimit,
                          std::uint64_t generation, const Link::Frame& frame, StructurePtr& consumerId,
                          Delivery& delivery)
{
    if (frame.whole) {
        // The usual dispatch, read straight from the frame; the rest below.
        if (!decoder || decoderLink != generation) {
            decoder = std::make_unique<DispatchDecoder>(wire);
            decoderLink = generation;
        }
        DispatchContent content;
        if (decoder->decode(frame.data, frame.size, limits, content)) {
            delivery.destination = std::move(content.destination);
            delivery.messageId = std::move(content.messageId);
            if (content.refusal.empty()) {
                delivery.cost = frame.size + content.message.memory;
                delivery.message = ReceivedMessage::make(std::move(content.message));
            } else {
                report.dropped(content.refusal, Clock::now());
            }
            delivery.generation = generation;
            consumerId = std::move(content.consumerId);
            return true;
        }
    }
    return takeSlowly(wire, limits, sizeLimit, generation, frame, consumerId, delivery);
}

bool DispatchIntake::takeSlowly(const Marshaller& wire, const MessageLimits& limits, std::size_t sizeLimit,
                                std::uint64_t generation, const Link::Frame& frame, StructurePtr& consumerId,
                                Delivery& delivery)
{
    // Why the message cannot be taken; empty while it can.
    std::string refusal;
    StructurePtr command;
    if (!frame.whole) {
        refusal = "message of " + std::to_string(frame.fullSize) + " bytes exceeds the limit of "
            + std::to_string(sizeLimit) + " bytes";
    } else {
        try {
            command = wire.decodeFrame(frame.data, frame.size);
        } catch (ProtocolError& error) {
            refusal = error.what();
        }
    }

    if (command) {
        consumerId = command->object(DispatchIndex::ConsumerId);
        StructurePtr message = command->object(DispatchIndex::Message);
        if (!message)
            return false; // meant for queue browsers; nothing to acknowledge
        if (message->type < Type::Message || message->type > Type::BlobMessage)
            throw ProtocolError("message dispatch carries a structure of type " + std::to_string(message->type));
        delivery.destination = command->object(DispatchIndex::Destination);
        if (!delivery.destination)
            delivery.destination = message->object(MessageIndex::Destination);
        delivery.messageId = message->object(MessageIndex::MessageId);
        // Decoded even for a consumer that is gone, so that a garbled message
        // is noticed all the same.
        try {
            DecodedMessage decoded = MessageDecoder::decode(*message, limits);
            delivery.cost = frame.size + decoded.memory;
            delivery.message = ReceivedMessage::make(std::move(decoded));
        } catch (ProtocolError& error) {
            refusal = error.what();
        }
    } else {
        // Only what routing and acknowledging need; a frame whose head does
        // not decode either is a broken stream after all.
        DispatchHead head;
        try {
            head = wire.decodeDispatchHead(frame.data, frame.size);
        } catch (ProtocolError& error) {
            throw ProtocolError(refusal + " (and its head does not decode: " + error.what() + ")");
        }
        if (wire.cacheEnabled()) {
            // What the frame brings into the marshal cache is kept all the
            // same, or the frames after it decode wrong. Read after the head,
            // which must find the cache as the frame did.
            try {
                if (frame.whole)
                    wire.walkFrame(frame.data, frame.size);
                else
                    wire.walkDispatchAround(frame.data, frame.size, frame.tail, frame.tailSize, frame.fullSize);
            } catch (ProtocolError& error) {
                throw ProtocolError(refusal + " (and the marshal cache cannot be kept in step past it: "
                                    + error.what() + ")");
            }
        }
        if (!head.messageType)
            return false;
        consumerId = head.consumerId;
        delivery.destination = head.destination;
        delivery.messageId = head.messageId;
    }
    if (!consumerId || consumerId->type != Type::ConsumerId)
        throw ProtocolError("message dispatch without a consumer id");
    if (!refusal.empty()) {
        // Dropped alone: acknowledged in its turn so that the broker neither
        // keeps nor resends it, and the link stays.
        report.dropped(refusal, Clock::now());
        delivery.message.reset();
    }
    delivery.generation = generation;
    return true;
}

} // namespace openwire
