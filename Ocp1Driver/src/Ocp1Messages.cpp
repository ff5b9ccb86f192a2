/*
 * Encodes and decodes OCP.1 messages: a header of sync byte, version, size, type and PDU count,
 * then either PDUs of one type or a KeepAlive body. decodeMessage checks the header and cuts the
 * body to the declared size. readSizedPdus then splits that body into size-prefixed PDUs and hands
 * each to a per-type reader. Encoding goes the other way through writeMessage, which sums every
 * PDU's fixed part and payload before writing, because the header carries the total. encodeMessage
 * picks the encoder from the message type and checks that the held variant matches it. The
 * notification helpers lay the EventNotification and PropertyChanged layouts over a Notification's
 * parameter bytes.
 */
#include "Ocp1Messages.h"

#include <algorithm>

#include "Ocp1Writer.h"

namespace Ocp1 {

namespace {

// Bytes of each PDU type before its parameters, its own size field included.
constexpr std::size_t kCommandFixed = 4 + 4 + 4 + 4 + 1;
// 10 = size field 4, handle 4, status 1, parameter count 1, as readResponse reads them after the
// size.
constexpr std::size_t kResponseFixed = 4 + 4 + 1 + 1;
constexpr std::size_t kNotificationFixed = 4 + 4 + 4 + 1;
// The event takes 8: emitter ONo u32 plus the event ID's two u16s.
constexpr std::size_t kNotification2Fixed = 4 + 8 + 1;

// r is already past the size field and bounded to this one PDU, so rest() takes exactly the
// parameter bytes. parameterCount is stored as read and not compared with those bytes.
Command readCommand(Reader& r)
{
    Command pdu;
    pdu.handle = r.u32();
    pdu.targetONo = r.u32();
    pdu.methodID = r.methodID();
    pdu.parameterCount = r.u8();
    // rest() stops at the end of this PDU's own Reader, which readSizedPdus limits to size - 4
    // bytes, so parameters never run into the next PDU.
    const auto rest = r.rest();
    pdu.parameters.assign(rest.begin(), rest.end());
    return pdu;
}

Response readResponse(Reader& r)
{
    Response pdu;
    pdu.handle = r.u32();
    pdu.status = r.u8();
    pdu.parameterCount = r.u8();
    const auto rest = r.rest();
    pdu.parameters.assign(rest.begin(), rest.end());
    return pdu;
}

Notification readNotification(Reader& r)
{
    Notification pdu;
    pdu.targetONo = r.u32();
    pdu.methodID = r.methodID();
    pdu.parameterCount = r.u8();
    const auto rest = r.rest();
    pdu.parameters.assign(rest.begin(), rest.end());
    return pdu;
}

Notification2 readNotification2(Reader& r)
{
    Notification2 pdu;
    pdu.event = r.event();
    pdu.notificationType = static_cast<NotificationType>(r.u8());
    const auto rest = r.rest();
    pdu.data.assign(rest.begin(), rest.end());
    return pdu;
}

// count PDUs that each start with their own u32 size; the body must hold exactly them.
template <class Pdu, class ReadPdu>
std::vector<Pdu> readSizedPdus(Reader& body, std::uint16_t count, std::size_t fixed, ReadPdu readPdu)
{
    std::vector<Pdu> pdus;
    // The reserve is capped by what the body could hold, so a large count in a short body reserves
    // little: 40 bytes with fixed 17 reserve at most 2.
    pdus.reserve(std::min<std::size_t>(count, body.remaining() / fixed));
    for (std::uint16_t i = 0; i < count; ++i) {
        // An empty body here means the header promised more PDUs than were sent; fewer than 4
        // bytes means a truncated size field.
        if (body.remaining() == 0) throw DecodeError(Fault::MissingPdus);
        if (body.remaining() < 4) throw DecodeError(Fault::PduOverrun);
        const std::uint32_t size = body.u32();
        // The size counts its own 4 bytes, so it must be at least fixed, and fixed is at least 10.
        // This also keeps size - 4 from wrapping below.
        if (size < fixed) throw DecodeError(Fault::PduTooSmall);
        if (size - 4 > body.remaining()) throw DecodeError(Fault::PduOverrun);
        // The sub-reader sees exactly this PDU, so a reader that wants more than the PDU holds
        // throws ReadPastEnd instead of reading the next PDU.
        Reader pdu(body.raw(size - 4));
        pdus.push_back(readPdu(pdu));
    }
    // All count PDUs were read but bytes remain: the header's count and size disagree.
    if (body.remaining() != 0) throw DecodeError(Fault::LeftOverBytes);
    return pdus;
}

// Header and PDUs of one message; writePdu(writer, pdu) writes a PDU after its size field.
std::size_t payloadBytes(const Command& pdu) { return pdu.parameters.size(); }
std::size_t payloadBytes(const Response& pdu) { return pdu.parameters.size(); }
std::size_t payloadBytes(const Notification& pdu) { return pdu.parameters.size(); }
// Notification2 keeps its payload in data rather than parameters.
std::size_t payloadBytes(const Notification2& pdu) { return pdu.data.size(); }

template <class Pdu, class WritePdu>
Bytes writeMessage(MessageType type, std::span<const Pdu> pdus, std::size_t fixed, WritePdu writePdu)
{
    // The PDU count is written as a u16.
    if (pdus.size() > 0xFFFF) throw EncodeError("more than 65535 PDUs in one message");
    std::size_t size = kHeaderSize;
    // The total is needed before any byte is written, since the header carries it. For example,
    // one Command with 3 parameter bytes gives kHeaderSize + 17 + 3.
    for (const Pdu& pdu : pdus) size += fixed + payloadBytes(pdu);
    if (size > kMaxMessageSize) throw EncodeError("message over 1 MiB");

    Writer w;
    w.u8(kSyncByte);
    w.u16(kProtocolVersion);
    w.u32(static_cast<std::uint32_t>(size));
    w.u8(static_cast<std::uint8_t>(type));
    w.u16(static_cast<std::uint16_t>(pdus.size()));
    for (const Pdu& pdu : pdus) {
        // Each PDU's size includes its own size field and fixed part, which is the same rule
        // decode checks with size < fixed.
        w.u32(static_cast<std::uint32_t>(fixed + payloadBytes(pdu)));
        writePdu(w, pdu);
    }
    return w.take();
}

// Command and CommandRrq share one layout and differ only in the header's type byte.
Bytes writeCommands(MessageType type, std::span<const Command> commands)
{
    return writeMessage<Command>(
        type, commands, kCommandFixed,
        [](Writer& w, const Command& pdu) {
            w.u32(pdu.handle);
            w.u32(pdu.targetONo);
            w.methodID(pdu.methodID);
            w.u8(pdu.parameterCount);
            w.raw(pdu.parameters);
        });
}

// A Message's type and its pdus variant are separate fields. get_if yields null when the variant
// holds another alternative, so a mismatch throws instead of being encoded under the wrong type.
template <class Held>
const Held& heldPdus(const Message& message)
{
    const auto* held = std::get_if<Held>(&message.pdus);
    if (held == nullptr) throw EncodeError("message holds PDUs of another type than it says");
    return *held;
}

}  // namespace

Message decodeMessage(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    if (r.u8() != kSyncByte) throw DecodeError(Fault::BadSync);
    Message message;
    message.version = r.u16();
    // Only version 0 is refused; any other version is accepted and kept in the message.
    if (message.version == 0) throw DecodeError(Fault::BadVersion);
    const std::uint32_t size = r.u32();
    // A size below the header would make size - kHeaderSize wrap at the body read.
    if (size < kHeaderSize) throw DecodeError(Fault::SizeBelowHeader);
    if (size > kMaxMessageSize) throw DecodeError(Fault::MessageTooLarge);
    const std::uint8_t type = r.u8();
    if (type > static_cast<std::uint8_t>(MessageType::Notification2)) throw DecodeError(Fault::UnknownType);
    message.type = static_cast<MessageType>(type);
    const std::uint16_t count = r.u16();
    // encodeKeepAlive always writes a count of 1, and anything else is refused here.
    if (message.type == MessageType::KeepAlive && count != 1) throw DecodeError(Fault::KeepAliveCount);

    // The body is exactly size - kHeaderSize bytes. A short input throws ReadPastEnd, and
    // expectEnd then requires that the span holds this one message and nothing after it.
    Reader body(r.raw(size - kHeaderSize));
    r.expectEnd();
    switch (message.type) {
    case MessageType::Command:
    case MessageType::CommandRrq:
        message.pdus = readSizedPdus<Command>(body, count, kCommandFixed, readCommand);
        break;
    case MessageType::Response:
        message.pdus = readSizedPdus<Response>(body, count, kResponseFixed, readResponse);
        break;
    case MessageType::Notification:
        message.pdus = readSizedPdus<Notification>(body, count, kNotificationFixed, readNotification);
        break;
    case MessageType::Notification2:
        message.pdus = readSizedPdus<Notification2>(body, count, kNotification2Fixed, readNotification2);
        break;
    case MessageType::KeepAlive:
        // The body length chooses the unit: 2 bytes hold a u16 in seconds, 4 bytes a u32 in
        // milliseconds, the same two forms encodeKeepAlive writes.
        if (body.remaining() == 2) {
            message.pdus = KeepAlive::seconds(body.u16());
        } else if (body.remaining() == 4) {
            message.pdus = KeepAlive::milliseconds(body.u32());
        } else {
            throw DecodeError(Fault::KeepAliveSize);
        }
        break;
    }
    return message;
}

// Gives the bytes a command takes inside a message, its size field included, so callers can
// predict a message's size before encoding it.
std::size_t pduSize(const Command& command)
{
    return kCommandFixed + payloadBytes(command);
}

Bytes encodeCommands(std::span<const Command> commands)
{
    return writeCommands(MessageType::Command, commands);
}

Bytes encodeCommandsRrq(std::span<const Command> commands)
{
    return writeCommands(MessageType::CommandRrq, commands);
}

Bytes encodeResponses(std::span<const Response> responses)
{
    return writeMessage<Response>(
        MessageType::Response, responses, kResponseFixed,
        [](Writer& w, const Response& pdu) {
            w.u32(pdu.handle);
            w.u8(pdu.status);
            w.u8(pdu.parameterCount);
            w.raw(pdu.parameters);
        });
}

Bytes encodeNotifications(std::span<const Notification> notifications)
{
    return writeMessage<Notification>(
        MessageType::Notification, notifications, kNotificationFixed,
        [](Writer& w, const Notification& pdu) {
            w.u32(pdu.targetONo);
            w.methodID(pdu.methodID);
            w.u8(pdu.parameterCount);
            w.raw(pdu.parameters);
        });
}

Bytes encodeNotifications2(std::span<const Notification2> notifications)
{
    return writeMessage<Notification2>(
        MessageType::Notification2, notifications, kNotification2Fixed,
        [](Writer& w, const Notification2& pdu) {
            w.event(pdu.event);
            w.u8(static_cast<std::uint8_t>(pdu.notificationType));
            w.raw(pdu.data);
        });
}

Bytes encodeKeepAlive(const KeepAlive& keepAlive)
{
    // The seconds form has only a u16 field. The milliseconds form takes the full u32.
    if (!keepAlive.inMilliseconds && keepAlive.heartbeat > 0xFFFF) {
        throw EncodeError("KeepAlive over 65535 seconds");
    }
    // For example, a heartbeat of 5 seconds gives a 2-byte body and a size field of kHeaderSize +
    // 2.
    const std::uint32_t pduSize = keepAlive.inMilliseconds ? 4 : 2;
    Writer w;
    w.u8(kSyncByte);
    w.u16(kProtocolVersion);
    w.u32(kHeaderSize + pduSize);
    w.u8(static_cast<std::uint8_t>(MessageType::KeepAlive));
    w.u16(1);
    if (keepAlive.inMilliseconds) {
        w.u32(keepAlive.heartbeat);
    } else {
        w.u16(static_cast<std::uint16_t>(keepAlive.heartbeat));
    }
    return w.take();
}

Bytes encodeMessage(const Message& message)
{
    switch (message.type) {
    case MessageType::Command: return encodeCommands(heldPdus<std::vector<Command>>(message));
    case MessageType::CommandRrq: return encodeCommandsRrq(heldPdus<std::vector<Command>>(message));
    case MessageType::Notification: return encodeNotifications(heldPdus<std::vector<Notification>>(message));
    case MessageType::Response: return encodeResponses(heldPdus<std::vector<Response>>(message));
    case MessageType::KeepAlive: return encodeKeepAlive(heldPdus<KeepAlive>(message));
    case MessageType::Notification2: return encodeNotifications2(heldPdus<std::vector<Notification2>>(message));
    }
    // This is reached only for a type value that matches none of the cases above.
    throw EncodeError("unknown message type");
}

EventNotification decodeEventNotification(const Notification& notification)
{
    // The two parameters are the context blob and the event; eventData is whatever follows the
    // event.
    if (notification.parameterCount != 2) throw DecodeError(Fault::ParameterCount);
    Reader r(notification.parameters);
    EventNotification parameters;
    // A blob is a u16 byte length followed by that many bytes.
    parameters.context = r.blob();
    parameters.event = r.event();
    const auto rest = r.rest();
    parameters.eventData.assign(rest.begin(), rest.end());
    return parameters;
}

Notification makeNotification(ONo targetONo, MethodID methodID, const EventNotification& parameters)
{
    Writer w;
    w.blob(parameters.context);
    w.event(parameters.event);
    w.raw(parameters.eventData);
    // The parameter count of 2 matches what decodeEventNotification requires, so its output reads
    // back.
    return {targetONo, methodID, 2, w.take()};
}

PropertyChanged decodePropertyChanged(const Notification& notification)
{
    EventNotification parameters = decodeEventNotification(notification);
    // Any other event ID is refused, even on a well-formed event notification.
    if (parameters.event.eventID != kPropertyChangedEvent) throw DecodeError(Fault::UnexpectedEvent);
    Reader r(parameters.eventData);
    PropertyChanged changed;
    changed.context = std::move(parameters.context);
    changed.event = parameters.event;
    // The event data starts with a property ID of two u16s. The rest is kept raw as value and
    // change type, and is not parsed here.
    changed.propertyID = r.propertyID();
    const auto rest = r.rest();
    changed.valueAndChangeType.assign(rest.begin(), rest.end());
    return changed;
}

// Builds the event data first and wraps it with the EventNotification overload, so
// decodePropertyChanged reads the result back.
Notification makeNotification(ONo targetONo, MethodID methodID, const PropertyChanged& parameters)
{
    Writer eventData;
    eventData.propertyID(parameters.propertyID);
    eventData.raw(parameters.valueAndChangeType);
    return makeNotification(targetONo, methodID,
                            EventNotification{parameters.context, parameters.event, eventData.take()});
}

}  // namespace Ocp1
