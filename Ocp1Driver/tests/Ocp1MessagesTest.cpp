/*
 * Pins the OCP.1 codec to captured wire bytes: each capture decodes to known fields, and the same
 * fields built by hand encode back to the captured hex. normalized() turns the spaced,
 * bar-separated expected strings into toHex's form. Reader and Writer handle the typed parameter
 * bytes inside each PDU. The last two tests cover encoding limits and the DecodeError faults
 * raised when typed reading meets parameters that framing alone accepted.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Ocp1Messages.h"
#include "Ocp1TestSupport.h"
#include "Ocp1Writer.h"

using namespace Ocp1;
using namespace Ocp1Test;

// Each capture decodes to the fields it documents, and the same fields, built by hand, encode to
// the captured bytes.

TEST(Ocp1Messages, GetGainCommandRrq)
{
    const Message message = decodeMessage(hex(Captured::GetGain));
    EXPECT_EQ(message.version, 1);
    ASSERT_EQ(message.type, MessageType::CommandRrq);
    ASSERT_EQ(message.commands().size(), 1u);
    const Command& get = message.commands()[0];
    EXPECT_EQ(get.handle, 1u);
    EXPECT_EQ(get.targetONo, 4200u);
    EXPECT_EQ(get.methodID, (MethodID{4, 1}));
    EXPECT_EQ(get.parameterCount, 0);
    EXPECT_TRUE(get.parameters.empty());

    // Command fields in order: handle, target ONo, method ID, parameter count, parameter bytes;
    // 4200 is the 00001068 in the capture.
    const Command built{1, 4200, {4, 1}, 0, {}};
    EXPECT_EQ(toHex(encodeCommandsRrq(std::span(&built, 1))), normalized(Captured::GetGain));
    // The same PDU without a wanted response differs only in the type byte.
    EXPECT_EQ(toHex(encodeCommands(std::span(&built, 1))),
              normalized("3b 0001 0000001a 00 0001 | 00000011 00000001 00001068 0004 0001 00"));
}

TEST(Ocp1Messages, GetGainResponseWithThreeFloats)
{
    const Message message = decodeMessage(hex(Captured::GetGainResponse));
    ASSERT_EQ(message.type, MessageType::Response);
    ASSERT_EQ(message.responses().size(), 1u);
    const Response& response = message.responses()[0];
    EXPECT_EQ(response.handle, 1u);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.parameterCount, 3);
    // Reader consumes the parameter bytes in order; expectEnd() confirms the three floats used
    // every byte.
    Reader r(response.parameters);
    EXPECT_EQ(r.f32(), -6.0f);
    EXPECT_EQ(r.f32(), -80.0f);
    EXPECT_EQ(r.f32(), 0.0f);
    EXPECT_NO_THROW(r.expectEnd());

    Writer parameters;
    parameters.f32(-6);
    parameters.f32(-80);
    parameters.f32(0);
    // Response fields: handle, status, parameter count, then the parameter bytes taken out of the
    // Writer.
    const Response built{1, 0, 3, parameters.take()};
    EXPECT_EQ(toHex(encodeResponses(std::span(&built, 1))), normalized(Captured::GetGainResponse));
}

TEST(Ocp1Messages, RepliesWithoutParameters)
{
    struct Case {
        const char* wire;
        std::uint32_t handle;
        Status status;
    };
    // The BadONo reply carries status 5 for handle 1 and the AddSubscription reply status 0 for
    // handle 0; neither has parameters.
    for (const Case& c : {Case{Captured::BadONoReply, 1, 5}, Case{Captured::AddSubscriptionReply, 0, 0}}) {
        SCOPED_TRACE(c.wire);
        const Message message = decodeMessage(hex(c.wire));
        const Response expected{c.handle, c.status, 0, {}};
        ASSERT_EQ(message.type, MessageType::Response);
        EXPECT_EQ(message.responses(), std::vector<Response>{expected});
        EXPECT_EQ(toHex(encodeResponses(std::span(&expected, 1))), normalized(c.wire));
    }
}

TEST(Ocp1Messages, AddSubscriptionWithItsFiveParameters)
{
    const Message message = decodeMessage(hex(Captured::AddSubscription));
    ASSERT_EQ(message.type, MessageType::CommandRrq);
    ASSERT_EQ(message.commands().size(), 1u);
    const Command& add = message.commands()[0];
    EXPECT_EQ(add.handle, 0u);
    EXPECT_EQ(add.targetONo, 4u);
    EXPECT_EQ(add.methodID, (MethodID{3, 1}));
    EXPECT_EQ(add.parameterCount, 5);
    // Parameter order is the event to watch, the subscriber method to call, an empty blob, a
    // delivery-mode byte, and another empty blob.
    Reader r(add.parameters);
    EXPECT_EQ(r.event(), (Event{4200, kPropertyChangedEvent}));
    EXPECT_EQ(r.method(), (Method{0x4788, {1, 1}}));
    EXPECT_TRUE(r.blob().empty());
    EXPECT_EQ(r.u8(), 1);  // delivery mode Normal
    EXPECT_TRUE(r.blob().empty());
    EXPECT_NO_THROW(r.expectEnd());

    Writer parameters;
    parameters.event({4200, kPropertyChangedEvent});
    parameters.method({0x4788, {1, 1}});
    parameters.blob({});
    parameters.u8(1);
    parameters.blob({});
    const Command built{0, 4, {3, 1}, 5, parameters.take()};
    EXPECT_EQ(toHex(encodeCommandsRrq(std::span(&built, 1))), normalized(Captured::AddSubscription));
}

TEST(Ocp1Messages, PropertyChangedNotification)
{
    const Message message = decodeMessage(hex(Captured::PropertyChanged));
    ASSERT_EQ(message.type, MessageType::Notification);
    ASSERT_EQ(message.notifications().size(), 1u);
    const Notification& notification = message.notifications()[0];
    // 0x4788 with method {1, 1} is the subscriber method named in AddSubscription, so the
    // notification is addressed to it.
    EXPECT_EQ(notification.targetONo, 0x4788u);  // the subscriber's
    EXPECT_EQ(notification.methodID, (MethodID{1, 1}));
    EXPECT_EQ(notification.parameterCount, 2);

    // decodePropertyChanged splits the event data into context, event, property ID and the
    // remaining bytes. readPropertyValue reads the value with the given lambda, then the
    // change-type byte.
    const PropertyChanged changed = decodePropertyChanged(notification);
    EXPECT_TRUE(changed.context.empty());
    EXPECT_EQ(changed.event, (Event{4200, kPropertyChangedEvent}));
    EXPECT_EQ(changed.propertyID, (PropertyID{4, 1}));
    const auto [value, changeType] = readPropertyValue(changed, [](Reader& r) { return r.f32(); });
    EXPECT_EQ(value, -12.0f);
    EXPECT_EQ(changeType, PropertyChangeType::CurrentChanged);
    // The raw event data after the event itself: property ID {4, 1}, four value bytes, and the
    // change-type byte.
    EXPECT_EQ(decodeEventNotification(notification).eventData, hex("0004 0001 c1400000 01"));

    Writer valueAndChangeType;
    valueAndChangeType.f32(-12);
    valueAndChangeType.u8(static_cast<std::uint8_t>(PropertyChangeType::CurrentChanged));
    const PropertyChanged changedByHand{{}, {4200, kPropertyChangedEvent}, {4, 1}, valueAndChangeType.take()};
    // makeNotification wraps the hand-built PropertyChanged into a notification for method {1, 1}
    // of 0x4788.
    const Notification built = makeNotification(0x4788, {1, 1}, changedByHand);
    EXPECT_EQ(toHex(encodeNotifications(std::span(&built, 1))), normalized(Captured::PropertyChanged));
}

TEST(Ocp1Messages, KeepAliveInSecondsOrMilliseconds)
{
    struct Case {
        const char* wire;
        KeepAlive keepAlive;
        std::chrono::milliseconds interval;
    };
    // The second case has a 4-byte PDU, 0x7d0 = 2000, read as milliseconds; interval() gives both
    // forms in milliseconds.
    for (const Case& c : {Case{Captured::KeepAlive, KeepAlive::seconds(1), std::chrono::seconds(1)},
                          Case{"3b 0001 0000000d 04 0001 | 000007d0", KeepAlive::milliseconds(2000),
                               std::chrono::milliseconds(2000)}}) {
        SCOPED_TRACE(c.wire);
        const Message message = decodeMessage(hex(c.wire));
        ASSERT_EQ(message.type, MessageType::KeepAlive);
        EXPECT_EQ(message.keepAlive(), c.keepAlive);
        EXPECT_EQ(message.keepAlive().interval(), c.interval);
        EXPECT_EQ(toHex(encodeKeepAlive(c.keepAlive)), normalized(c.wire));
    }
}

TEST(Ocp1Messages, SeveralPdusOfOneTypeShareAMessage)
{
    // The first response has status 5 and no parameters; the second carries three floats.
    const std::vector<Response> responses{{1, 5, 0, {}}, {1, 0, 3, hex("c0c00000 c2a00000 00000000")}};
    const Bytes encoded = encodeResponses(responses);
    // 0x29 = 41 = 9 header bytes after the sync byte, plus 10 for the first PDU, plus 22 (0x16)
    // for the second, whose 12 float bytes follow 10 fixed ones. The count field reads 0002.
    EXPECT_EQ(toHex(encoded), normalized("3b 0001 00000029 03 0002 | 0000000a 00000001 05 00"
                                         " | 00000016 00000001 00 03 c0c00000 c2a00000 00000000"));
    EXPECT_EQ(decodeMessage(encoded).responses(), responses);
}

TEST(Ocp1Messages, Notification2CarriesItsEventInThePdu)
{
    const std::vector<Notification2> notifications{
        {{4200, kPropertyChangedEvent}, NotificationType::Event, hex("0004 0001 c1400000 01")},
        {{4201, {3, 2}}, NotificationType::Exception, {}}};
    const Bytes encoded = encodeNotifications2(notifications);
    // 0x2c = 44 = 9 + 22 + 13. Each PDU carries its own event (ONo, then event ID) and a type
    // byte: 00 for Event and 01 for Exception. The exception PDU has no data.
    EXPECT_EQ(toHex(encoded), normalized("3b 0001 0000002c 05 0002"
                                         " | 00000016 00001068 0001 0001 00 0004 0001 c1400000 01"
                                         " | 0000000d 00001069 0003 0002 01"));
    EXPECT_EQ(decodeMessage(encoded).notifications2(), notifications);
}

TEST(Ocp1Messages, AnyVersionFromOneIsReadAndOneIsSent)
{
    // Version 4 is accepted on reading, and re-encoding writes version 1.
    const Message message = decodeMessage(hex("3b 0004 0000000b 04 0001 | 0002"));
    EXPECT_EQ(message.version, 4);
    EXPECT_EQ(toHex(encodeMessage(message)), normalized("3b 0001 0000000b 04 0001 | 0002"));
}

TEST(Ocp1Messages, EncodingRefusesWhatCannotBeOneMessage)
{
    // The largest command that fits: the size field (the bytes after the sync byte) is 1 MiB.
    Command largest{7, 4200, {4, 2}, 1, Bytes(kMaxMessageSize - kHeaderSize - 17, 0xAB)};
    const Bytes encoded = encodeCommandsRrq(std::span(&largest, 1));
    // The size field counts the bytes after the sync byte, so the whole message is one byte longer
    // than kMaxMessageSize.
    EXPECT_EQ(encoded.size(), 1 + std::size_t{kMaxMessageSize});
    // Sync 3b, version 0001, and a size field of 00100000 (1 MiB).
    EXPECT_EQ(toHex(std::span(encoded).first(7)), "3b000100100000");
    EXPECT_EQ(decodeMessage(encoded).commands()[0], largest);

    // One more parameter byte pushes the size field past the limit.
    largest.parameters.push_back(0xAB);
    EXPECT_THROW(encodeCommandsRrq(std::span(&largest, 1)), EncodeError);
    // 65536 PDUs are one more than the 16-bit count field can hold.
    EXPECT_THROW(encodeResponses(std::vector<Response>(65536)), EncodeError);
    // 70000 is above 65535, the largest value that fits in 16 bits.
    EXPECT_THROW(encodeKeepAlive({70000, false}), EncodeError);
    // The type says Response but the payload holds commands, so the encoder throws.
    EXPECT_THROW(encodeMessage(Message{MessageType::Response, 1, std::vector<Command>{}}), EncodeError);
}

// Framing accepts these; the typed reading of their parameters refuses them.
TEST(Ocp1Messages, TypedDecodingRefusesParametersThatDoNotMatch)
{
    struct Case {
        const char* name;
        const char* wire;
        std::function<void(const Message&)> decode;
        Fault fault;
    };
    // Shared by the notification cases: read the PropertyChanged carried by the first
    // notification, with a float value.
    const auto propertyChangedFloat = [](const Message& m) {
        readPropertyValue(decodePropertyChanged(m.notifications().at(0)), [](Reader& r) { return r.f32(); });
    };
    // The string counts 9 bytes with 1 left. The notification's count byte is 01 where
    // PropertyChanged needs 2, and its event ID is {1, 2}. The context length 0x0040 = 64 runs
    // past the 17 bytes left in the PDU.
    const std::vector<Case> cases{
        {"a string's count runs past the response",
         "3b 0001 00000016 03 0001 | 0000000d 00000001 00 01 0009 4d", [](const Message& m) {
             Reader(m.responses().at(0).parameters).string();
         }, Fault::StringPastEnd},
        {"three parameters counted, two floats sent",
         "3b 0001 0000001b 03 0001 | 00000012 00000001 00 03 c0c00000 c2a00000", [](const Message& m) {
             Reader r(m.responses().at(0).parameters);
             // parameterCount is 3 but only 8 bytes follow, so the third f32() read fails.
             for (int i = 0; i < m.responses().at(0).parameterCount; ++i) r.f32();
         }, Fault::ReadPastEnd},
        {"notification with one parameter",
         "3b 0001 00000029 02 0001 | 00000020 00004788 0001 0001 01 0000 00001068 0001 0001 0004 0001 c1400000 01",
         propertyChangedFloat, Fault::ParameterCount},
        {"another event than PropertyChanged",
         "3b 0001 00000029 02 0001 | 00000020 00004788 0001 0001 02 0000 00001068 0001 0002 0004 0001 c1400000 01",
         propertyChangedFloat, Fault::UnexpectedEvent},
        {"context blob past the notification",
         "3b 0001 00000029 02 0001 | 00000020 00004788 0001 0001 02 0040 00001068 0001 0001 0004 0001 c1400000 01",
         propertyChangedFloat, Fault::ReadPastEnd},
        {"value without its change type",
         "3b 0001 00000028 02 0001 | 0000001f 00004788 0001 0001 02 0000 00001068 0001 0001 0004 0001 c1400000",
         propertyChangedFloat, Fault::ReadPastEnd},
        {"a byte after the change type",
         "3b 0001 0000002a 02 0001 | 00000021 00004788 0001 0001 02 0000 00001068 0001 0001 0004 0001 c1400000 01 01",
         propertyChangedFloat, Fault::TrailingBytes},
    };
    // Only DecodeError is caught, so a decoder that returns normally is reported as a failure
    // through ADD_FAILURE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Message message = decodeMessage(hex(c.wire));
        try {
            c.decode(message);
            ADD_FAILURE() << "accepted";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.fault(), c.fault);
        }
    }
}
