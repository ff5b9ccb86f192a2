#include "Ocp1Framer.h"

#include <algorithm>

namespace Ocp1 {

namespace {

constexpr std::size_t kWholeHeader = 1 + kHeaderSize;  // the sync byte and the header after it
// A buffer grown by a large message is given back rather than kept for the connection's lifetime.
constexpr std::size_t kKeptCapacity = 64 * 1024;

std::uint32_t sizeField(const std::vector<std::uint8_t>& header)
{
    return (std::uint32_t{header[3]} << 24) | (std::uint32_t{header[4]} << 16) | (std::uint32_t{header[5]} << 8) |
           header[6];
}

}  // namespace

// The same checks, in the same order, as decodeMessage makes, but on as much of the header as has
// arrived: a stream fed byte by byte fails as early, and with the same fault, as one fed whole.
std::optional<Fault> Framer::checkHeader() const
{
    const std::size_t have = buffer_.size();
    if (have >= 1 && buffer_[0] != kSyncByte) return Fault::BadSync;
    if (have >= 3 && buffer_[1] == 0 && buffer_[2] == 0) return Fault::BadVersion;
    if (have >= 7) {
        const std::uint32_t size = sizeField(buffer_);
        if (size < kHeaderSize) return Fault::SizeBelowHeader;
        if (size > kMaxMessageSize) return Fault::MessageTooLarge;
    }
    if (have >= 8 && buffer_[7] > static_cast<std::uint8_t>(MessageType::Notification2)) return Fault::UnknownType;
    if (have >= 10 && buffer_[7] == static_cast<std::uint8_t>(MessageType::KeepAlive) &&
        (buffer_[8] != 0 || buffer_[9] != 1)) {
        return Fault::KeepAliveCount;
    }
    return std::nullopt;
}

std::vector<Message> Framer::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<Message> messages;
    while (!fault_ && !bytes.empty()) {
        // Up to the end of the header first, then up to the end of the message it announces.
        const std::size_t wanted = buffer_.size() < kWholeHeader ? kWholeHeader : 1 + std::size_t{sizeField(buffer_)};
        const std::size_t take = std::min(wanted - buffer_.size(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);

        fault_ = checkHeader();
        if (fault_ || buffer_.size() < kWholeHeader || buffer_.size() < 1 + std::size_t{sizeField(buffer_)}) continue;
        try {
            messages.push_back(decodeMessage(buffer_));
        } catch (const DecodeError& e) {
            fault_ = e.fault();
        }
        buffer_.clear();
        if (buffer_.capacity() > kKeptCapacity) buffer_ = {};
    }
    if (fault_) buffer_ = {};
    return messages;
}

}  // namespace Ocp1
