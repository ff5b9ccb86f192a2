/*
 * Checks the Framer, which turns a byte stream into whole decoded messages. feed() takes any slice
 * of the stream, returns the messages that slice completed, and keeps a partial message buffered
 * until later feeds finish it. The tests compare its output with decodeMessage applied to each
 * wire message separately, and check that a message whose size field reaches the largest accepted
 * size still passes. They also show that a malformed header or PDU fails the framer for good:
 * nothing stays buffered and later feeds deliver nothing.
 */
#include <gtest/gtest.h>

#include "Ocp1Framer.h"
#include "Ocp1TestSupport.h"

using namespace Ocp1;
using namespace Ocp1Test;

namespace {

// The seven captures are followed by a KeepAlive with a 4-byte interval and a Notification2
// carrying an exception PDU, so both KeepAlive sizes and the second notification form reach the
// framer.
const std::vector<const char*> kStream{Captured::GetGain,
                                       Captured::GetGainResponse,
                                       Captured::BadONoReply,
                                       Captured::AddSubscription,
                                       Captured::AddSubscriptionReply,
                                       Captured::PropertyChanged,
                                       Captured::KeepAlive,
                                       "3b 0001 0000000d 04 0001 | 000007d0",
                                       "3b 0001 00000016 05 0001 | 0000000d 00001069 0003 0002 01"};

}  // namespace

TEST(Ocp1Framer, AnyChunkingYieldsTheSameMessages)
{
    Bytes stream;
    std::vector<Message> expected;
    // The stream is the plain concatenation, while the expected list decodes each message on its
    // own, free of any framing.
    for (const char* wire : kStream) {
        const Bytes message = hex(wire);
        stream.insert(stream.end(), message.begin(), message.end());
        expected.push_back(decodeMessage(message));
    }
    // Whole stream, chunks small enough to split every field, 9/10/11 around the 10-byte header
    // (sync 1, version 2, size 4, type 1, count 2), and 64, which spans several messages per feed.
    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{9},
                              std::size_t{10}, std::size_t{11}, std::size_t{64}}) {
        SCOPED_TRACE(chunk);
        Framer framer;
        EXPECT_EQ(feedInChunks(framer, stream, chunk), expected);
        EXPECT_FALSE(framer.failed()) << framer.error();
        // After the last chunk no partial message may remain.
        EXPECT_EQ(framer.buffered(), 0u);
    }
}

TEST(Ocp1Framer, KeepsAnIncompleteMessageUntilTheRestArrives)
{
    const Bytes last = hex(Captured::PropertyChanged);
    // The 5 bytes kept from PropertyChanged are the sync byte, the version and half of the size
    // field, so even its header is incomplete.
    const Bytes first =
        concat({hex(Captured::GetGain), hex(Captured::GetGainResponse), Bytes(last.begin(), last.begin() + 5)});
    Framer framer;
    const auto two = framer.feed(first);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].type, MessageType::CommandRrq);
    EXPECT_EQ(two[1].type, MessageType::Response);
    EXPECT_EQ(framer.buffered(), 5u);

    // Only the remainder is fed; the framer has to join it to the 5 buffered bytes.
    const auto third = framer.feed(std::span(last).subspan(5));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0], decodeMessage(last));
    EXPECT_EQ(framer.buffered(), 0u);
}

TEST(Ocp1Framer, TakesAMessageOfExactlyOneMebibyte)
{
    // 17 covers the command PDU's fixed fields (size 4, handle 4, ONo 4, method ID 4, parameter
    // count 1), so the size field lands exactly on kMaxMessageSize.
    const Command largest{7, 4200, {4, 2}, 1, Bytes(kMaxMessageSize - kHeaderSize - 17, 0x5A)};
    const Bytes encoded = encodeCommands(std::span(&largest, 1));
    Framer framer;
    // 4096-byte chunks make the framer hold the message across many feed() calls.
    const auto messages = feedInChunks(framer, encoded, 4096);
    ASSERT_EQ(messages.size(), 1u) << framer.error();
    EXPECT_EQ(messages[0].commands(), std::vector<Command>{largest});
}

TEST(Ocp1Framer, MalformedInputFailsTheFramerForGood)
{
    struct Case {
        const char* name;
        const char* wire;
        Fault fault;
        std::size_t deliveredBefore = 0;
    };
    // deliveredBefore counts good messages framed before the fault. "PDU runs past" announces 26
    // bytes after the sync byte, leaving 17 for a PDU that claims 18. "Size over 1 MiB" announces
    // 0x100001, one byte past the limit.
    const std::vector<Case> cases{
        {"bad sync byte", "3c 0001 0000000b 04 0001 | 0001", Fault::BadSync},
        {"garbage after a good message", "3b 0001 0000000b 04 0001 | 0001 | 00", Fault::BadSync, 1},
        {"version 0", "3b 0000 0000000b 04 0001 | 0001", Fault::BadVersion},
        {"size below the header", "3b 0001 00000008 04 0001", Fault::SizeBelowHeader},
        // Refused on the header alone: nothing waits for the megabyte announced.
        {"size over 1 MiB", "3b 0001 00100001 01 0001", Fault::MessageTooLarge},
        {"size field at its maximum", "3b 0001 ffffffff 01 0001", Fault::MessageTooLarge},
        {"unknown type", "3b 0001 0000000b 06 0001 | 0001", Fault::UnknownType},
        {"PDU runs past its message", "3b 0001 0000001a 01 0001 | 00000012 00000001 00001068 0004 0001 00",
         Fault::PduOverrun},
        {"PDU size at its maximum", "3b 0001 00000013 03 0001 | ffffffff 00000001 05 00", Fault::PduOverrun},
        {"PDU size field cut short", "3b 0001 0000000b 03 0001 | 0000", Fault::PduOverrun},
        {"response PDU smaller than its fixed fields", "3b 0001 00000012 03 0001 | 00000009 00000001 05",
         Fault::PduTooSmall},
        {"notification PDU of size 0", "3b 0001 0000000d 02 0001 | 00000000", Fault::PduTooSmall},
        {"two PDUs counted, one sent", "3b 0001 00000013 03 0002 | 0000000a 00000001 05 00", Fault::MissingPdus},
        {"one PDU counted, two sent", "3b 0001 0000001d 03 0001 | 0000000a 00000001 05 00 | 0000000a 00000002 05 00",
         Fault::LeftOverBytes},
        {"no PDU counted, one sent", "3b 0001 00000013 03 0000 | 0000000a 00000001 05 00", Fault::LeftOverBytes},
        {"KeepAlive count 2", "3b 0001 0000000d 04 0002 | 0001 0001", Fault::KeepAliveCount},
        {"KeepAlive count 0", "3b 0001 00000009 04 0000", Fault::KeepAliveCount},
        {"KeepAlive of 3 bytes", "3b 0001 0000000c 04 0001 | 000001", Fault::KeepAliveSize},
        {"KeepAlive without its PDU", "3b 0001 00000009 04 0001", Fault::KeepAliveSize},
    };
    for (const Case& c : cases) {
        const Bytes wire = hex(c.wire);
        // Each case is fed whole and byte by byte, so the same fault must be found however the bad
        // field arrives.
        for (std::size_t chunk : {wire.size(), std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? ", byte by byte" : ", whole"));
            Framer framer;
            EXPECT_EQ(feedInChunks(framer, wire, chunk).size(), c.deliveredBefore);
            ASSERT_TRUE(framer.failed());
            EXPECT_EQ(framer.fault(), c.fault);
            EXPECT_EQ(framer.error(), describe(c.fault));
            // A failed framer discards what it had buffered.
            EXPECT_EQ(framer.buffered(), 0u);
            // Nothing after a fault can be trusted to start a message.
            EXPECT_TRUE(framer.feed(hex(Captured::KeepAlive)).empty());
            EXPECT_EQ(framer.fault(), c.fault);
        }
    }
}
