#pragma once

// OCP.1 messages: a header, then PDUs all of one type. Parameters stay raw bytes; reading them as
// typed values is the business of whoever knows the method (see Ocp1Reader.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "Ocp1Reader.h"
#include "Ocp1Types.h"

namespace Ocp1 {

enum class MessageType : std::uint8_t {
    Command = 0,
    CommandRrq = 1,  // a command that wants a response
    Notification = 2,
    Response = 3,
    KeepAlive = 4,
    Notification2 = 5,
};

struct Command {
    std::uint32_t handle = 0;
    ONo targetONo = 0;
    MethodID methodID;
    std::uint8_t parameterCount = 0;
    Bytes parameters;
    bool operator==(const Command&) const = default;
};

struct Response {
    std::uint32_t handle = 0;
    Status status = 0;
    std::uint8_t parameterCount = 0;
    Bytes parameters;
    bool operator==(const Response&) const = default;
};

// Parameters: the context blob, then the event data (an OcaEvent and what the event adds).
struct Notification {
    ONo targetONo = 0;
    MethodID methodID;
    std::uint8_t parameterCount = 0;
    Bytes parameters;
    bool operator==(const Notification&) const = default;
};

enum class NotificationType : std::uint8_t { Event = 0, Exception = 1 };

// The event travels in the PDU's own fields; the data after them stays raw.
struct Notification2 {
    Event event;
    NotificationType notificationType = NotificationType::Event;
    Bytes data;
    bool operator==(const Notification2&) const = default;
};

// The heartbeat in seconds as a u16, or in milliseconds as a u32 (the PDU is then 4 bytes).
struct KeepAlive {
    std::uint32_t heartbeat = 0;
    bool inMilliseconds = false;

    static KeepAlive seconds(std::uint16_t s) { return {s, false}; }
    static KeepAlive milliseconds(std::uint32_t ms) { return {ms, true}; }
    std::chrono::milliseconds interval() const
    {
        return inMilliseconds ? std::chrono::milliseconds(heartbeat) : std::chrono::seconds(heartbeat);
    }
    bool operator==(const KeepAlive&) const = default;
};

using Pdus = std::variant<std::vector<Command>, std::vector<Response>, std::vector<Notification>,
                          std::vector<Notification2>, KeepAlive>;

struct Message {
    MessageType type = MessageType::KeepAlive;
    std::uint16_t version = kProtocolVersion;  // as received; we always send kProtocolVersion
    Pdus pdus;

    // The PDUs as the type says; std::bad_variant_access for another type.
    const std::vector<Command>& commands() const { return std::get<std::vector<Command>>(pdus); }
    const std::vector<Response>& responses() const { return std::get<std::vector<Response>>(pdus); }
    const std::vector<Notification>& notifications() const { return std::get<std::vector<Notification>>(pdus); }
    const std::vector<Notification2>& notifications2() const { return std::get<std::vector<Notification2>>(pdus); }
    const KeepAlive& keepAlive() const { return std::get<KeepAlive>(pdus); }
    bool operator==(const Message&) const = default;
};

// One whole message, sync byte included, nothing after it. Throws DecodeError.
Message decodeMessage(std::span<const std::uint8_t> bytes);

// Whole messages, header included, one PDU per element. EncodeError when the PDUs do not fit one
// message: over 65535 of them, or over kMaxMessageSize in all.
Bytes encodeCommands(std::span<const Command> commands);
Bytes encodeCommandsRrq(std::span<const Command> commands);
Bytes encodeResponses(std::span<const Response> responses);
Bytes encodeNotifications(std::span<const Notification> notifications);
Bytes encodeNotifications2(std::span<const Notification2> notifications);
Bytes encodeKeepAlive(const KeepAlive& keepAlive);
// By message.type; EncodeError when the PDUs held are not of that type.
Bytes encodeMessage(const Message& message);

// What one command adds to a message: its PDU, size field included. A message is the sync byte and
// kHeaderSize bytes, then its PDUs.
std::size_t pduSize(const Command& command);

// A notification's parameters split up. Dispatch on the event inside: some devices put the
// emitter's ONo in the notification's target, others the subscriber's.
struct EventNotification {
    Bytes context;
    Event event;
    Bytes eventData;  // what the event adds after the OcaEvent
    bool operator==(const EventNotification&) const = default;
};
EventNotification decodeEventNotification(const Notification& notification);
Notification makeNotification(ONo targetONo, MethodID methodID, const EventNotification& parameters);

enum class PropertyChangeType : std::uint8_t {
    CurrentChanged = 1,
    MinChanged = 2,
    MaxChanged = 3,
    ItemAdded = 4,
    ItemChanged = 5,
    ItemDeleted = 6,
};

// A PropertyChanged event (1.1). The value is not self-describing, so it stays raw together with
// the ChangeType byte after it; readPropertyValue reads both once the property's type is known.
struct PropertyChanged {
    Bytes context;
    Event event;
    PropertyID propertyID;
    Bytes valueAndChangeType;
    bool operator==(const PropertyChanged&) const = default;
};
// Throws UnexpectedEvent for an event other than 1.1.
PropertyChanged decodePropertyChanged(const Notification& notification);
Notification makeNotification(ONo targetONo, MethodID methodID, const PropertyChanged& parameters);

// readValue(reader) reads the value; then the ChangeType byte must end the bytes.
template <class ReadValue>
auto readPropertyValue(const PropertyChanged& changed, ReadValue&& readValue)
{
    Reader reader(changed.valueAndChangeType);
    auto value = readValue(reader);
    const auto changeType = static_cast<PropertyChangeType>(reader.u8());
    reader.expectEnd();
    return std::pair{std::move(value), changeType};
}

}  // namespace Ocp1
