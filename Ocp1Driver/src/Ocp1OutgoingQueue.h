#pragma once

#include <cstddef>
#include <deque>
#include <variant>

#include "Ocp1Messages.h"
#include "Ocp1Types.h"

namespace Ocp1 {

// What waits to be written, in order. Consecutive commands leave together in one message while it
// stays within the size limit, and at least one always leaves: a command too large for the limit
// goes alone. A KeepAlive always travels alone, as its message holds exactly one PDU.
class OutgoingQueue {
public:
    explicit OutgoingQueue(std::size_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

    // Sent as CommandRrq: every command of ours wants its response.
    void push(Command command) { items_.emplace_back(std::move(command)); }
    void push(KeepAlive keepAlive) { items_.emplace_back(keepAlive); }

    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    // The next message, whole; the queue must not be empty.
    Bytes takeMessage();

private:
    std::size_t maxMessageBytes_;
    std::deque<std::variant<Command, KeepAlive>> items_;
};

}  // namespace Ocp1
