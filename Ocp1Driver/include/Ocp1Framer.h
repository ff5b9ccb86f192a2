#pragma once

// Cuts a byte stream into OCP.1 messages. Bytes may arrive in any chunks; a malformed message
// fails the framer for good, since nothing after it can be trusted to start a message: its owner
// drops the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Ocp1Messages.h"
#include "Ocp1Types.h"

namespace Ocp1 {

class Framer {
public:
    // The messages completed by these bytes, in order. Once failed, returns the messages completed
    // before the fault and ignores everything after.
    std::vector<Message> feed(std::span<const std::uint8_t> bytes);

    bool failed() const { return fault_.has_value(); }
    std::optional<Fault> fault() const { return fault_; }
    std::string_view error() const { return fault_ ? describe(*fault_) : std::string_view{}; }
    // Bytes of a message not yet complete.
    std::size_t buffered() const { return buffer_.size(); }

private:
    // The fault the header seen so far already shows, if any.
    std::optional<Fault> checkHeader() const;

    std::vector<std::uint8_t> buffer_;
    std::optional<Fault> fault_;
};

}  // namespace Ocp1
