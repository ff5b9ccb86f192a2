// Wire bytes through the OCP.1 framer, whole and in chunks whose sizes the input decides, then every
// typed decoder over the PDUs of each message. Only DecodeError may leave a decoder; anything else,
// and every broken property below, ends the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Ocp1Framer.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

using namespace Ocp1;

namespace {

void check(bool holds)
{
    if (!holds) __builtin_trap();
}

// Chunk sizes from the input's own bytes (FNV-1a, then xorshift): the corpus stays plain wire
// bytes, and each input is cut the same way on every run.
class ChunkSizes {
public:
    explicit ChunkSizes(std::span<const std::uint8_t> input)
    {
        for (std::uint8_t b : input) state_ = (state_ ^ b) * 0x100000001b3ULL;
    }
    std::size_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Mostly short chunks, which split headers and sizes; now and then a long one.
        return (state_ & 7) == 0 ? 1 + (state_ >> 8) % 4096 : 1 + (state_ >> 8) % 12;
    }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// A value read back from bytes writes the very bytes it was read from.
template <class Read, class Write>
void readsAsWritten(std::span<const std::uint8_t> bytes, Read read, Write write)
{
    Reader reader(bytes);
    try {
        const auto value = read(reader);
        Writer writer;
        write(writer, value);
        check(std::ranges::equal(writer.bytes(), bytes.first(reader.position())));
    } catch (const DecodeError&) {
    }
}

template <class Read>
void readsOrRefuses(std::span<const std::uint8_t> bytes, Read read)
{
    Reader reader(bytes);
    try {
        read(reader);
    } catch (const DecodeError&) {
    }
}

void decodeParameters(std::span<const std::uint8_t> bytes, std::uint8_t parameterCount)
{
    readsAsWritten(bytes, [](Reader& r) { return r.string(); }, [](Writer& w, const std::string& v) { w.string(v); });
    readsAsWritten(bytes, [](Reader& r) { return r.blob(); }, [](Writer& w, const Bytes& v) { w.blob(v); });
    readsAsWritten(
        bytes, [](Reader& r) { return r.list([](Reader& in) { return in.blockMember(); }); },
        [](Writer& w, const std::vector<BlockMember>& v) {
            w.list(v, [](Writer& out, const BlockMember& m) { out.blockMember(m); });
        });
    readsAsWritten(
        bytes, [](Reader& r) { return r.list([](Reader& in) { return in.version(); }); },
        [](Writer& w, const std::vector<Version>& v) {
            w.list(v, [](Writer& out, const Version& m) { out.version(m); });
        });
    readsAsWritten(
        bytes,
        [](Reader& r) { return r.map([](Reader& in) { return in.u16(); }, [](Reader& in) { return in.string(); }); },
        [](Writer& w, const std::vector<std::pair<std::uint16_t, std::string>>& v) {
            w.map(
                v, [](Writer& out, std::uint16_t k) { out.u16(k); },
                [](Writer& out, const std::string& s) { out.string(s); });
        });
    // AddSubscription's five parameters.
    readsOrRefuses(bytes, [](Reader& r) {
        r.event();
        r.method();
        r.blob();
        r.u8();
        r.blob();
        r.expectEnd();
    });
    // As many floats as counted, then nothing.
    readsOrRefuses(bytes, [parameterCount](Reader& r) {
        for (int i = 0; i < parameterCount; ++i) r.f32();
        r.expectEnd();
    });
    readsOrRefuses(bytes, [](Reader& r) {
        r.objectIdentification();
        r.f64();
        r.i64();
        r.boolean();
    });
}

void decodeNotification(const Notification& notification)
{
    try {
        const EventNotification parameters = decodeEventNotification(notification);
        check(makeNotification(notification.targetONo, notification.methodID, parameters) == notification);
        const PropertyChanged changed = decodePropertyChanged(notification);
        check(makeNotification(notification.targetONo, notification.methodID, changed) == notification);
        readsOrRefuses(changed.valueAndChangeType, [&changed](Reader&) {
            readPropertyValue(changed, [](Reader& r) { return r.f32(); });
        });
        readsOrRefuses(changed.valueAndChangeType, [&changed](Reader&) {
            readPropertyValue(changed, [](Reader& r) { return r.string(); });
        });
    } catch (const DecodeError&) {
    }
}

void decodePdus(const Message& message)
{
    switch (message.type) {
    case MessageType::Command:
    case MessageType::CommandRrq:
        for (const Command& pdu : message.commands()) decodeParameters(pdu.parameters, pdu.parameterCount);
        break;
    case MessageType::Response:
        for (const Response& pdu : message.responses()) decodeParameters(pdu.parameters, pdu.parameterCount);
        break;
    case MessageType::Notification:
        for (const Notification& pdu : message.notifications()) decodeNotification(pdu);
        break;
    case MessageType::Notification2:
        for (const Notification2& pdu : message.notifications2()) decodeParameters(pdu.data, 1);
        break;
    case MessageType::KeepAlive:
        check(message.keepAlive().interval().count() >= 0);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);

    Framer whole;
    const std::vector<Message> messages = whole.feed(input);

    Framer chunked;
    std::vector<Message> chunkedMessages;
    ChunkSizes sizes(input);
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(sizes.next(), size - at);
        for (auto& m : chunked.feed(input.subspan(at, n))) chunkedMessages.push_back(std::move(m));
        at += n;
    }
    check(chunkedMessages == messages);
    check(chunked.fault() == whole.fault() && chunked.buffered() == whole.buffered());

    // Every message re-encodes to the bytes it came from, but for the version we always send.
    std::size_t at = 0;
    for (const Message& message : messages) {
        const Bytes encoded = encodeMessage(message);
        const auto original = input.subspan(at);
        check(encoded.size() <= original.size());
        check(encoded[0] == original[0] && encoded[1] == 0 && encoded[2] == kProtocolVersion);
        check(std::equal(encoded.begin() + 3, encoded.end(), original.begin() + 3));
        at += encoded.size();
        decodePdus(message);
    }
    // Without a fault, whatever follows the last message waits for more.
    check(whole.failed() || whole.buffered() == size - at);
    return 0;
}
