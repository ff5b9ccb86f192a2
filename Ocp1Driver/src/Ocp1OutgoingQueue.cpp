/*
 * Builds the next message from the queue front: a KeepAlive alone, otherwise consecutive commands,
 * at most 65535, sent as one CommandRrq while they fit maxMessageBytes_.
 */
#include "Ocp1OutgoingQueue.h"

#include <vector>

namespace Ocp1 {

Bytes OutgoingQueue::takeMessage()
{
    if (const auto* keepAlive = std::get_if<KeepAlive>(&items_.front())) {
        Bytes message = encodeKeepAlive(*keepAlive);
        items_.pop_front();
        return message;
    }
    std::vector<Command> commands;
    std::size_t size = 1 + kHeaderSize;
    while (!items_.empty() && commands.size() < 0xFFFF) {
        auto* command = std::get_if<Command>(&items_.front());
        if (command == nullptr) break;
        const std::size_t grown = size + pduSize(*command);
        // The first command always goes, even one above the limit.
        if (!commands.empty() && grown > maxMessageBytes_) break;
        size = grown;
        commands.push_back(std::move(*command));
        items_.pop_front();
    }
    return encodeCommandsRrq(commands);
}

}  // namespace Ocp1
