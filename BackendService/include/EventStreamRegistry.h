#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Identifier.h"
#include "KorvoIDGenerator.h"

namespace Common {

// The open event streams of one connection handler, each under a random identifier: the state the
// streams share. Streams add and remove themselves; requests find them by identifier. An entry keeps
// its stream alive until the stream ends and removes it.
template <typename Stream>
class EventStreamRegistry {
public:
    // Adds the stream under a new random identifier; throws if the random source fails, leaving
    // nothing added. `whileAdding` runs under the registry's mutex, so that additions and what they
    // change happen in one order.
    Identifier add(std::shared_ptr<Stream> stream, const std::function<void()>& whileAdding = {})
    {
        std::lock_guard guard(mutex);
        Identifier id;
        do {
            id = KorvoIDGenerator::generateRandomId();
        } while (streams.count(id) != 0);
        streams.emplace(id, std::move(stream));
        if (whileAdding) whileAdding();
        return id;
    }

    std::weak_ptr<Stream> find(const Identifier& id) const
    {
        std::lock_guard guard(mutex);
        const auto it = streams.find(id);
        return it == streams.end() ? std::weak_ptr<Stream>() : it->second;
    }

    // `whileRemoving` runs under the mutex when the stream was present. The stream itself may go
    // with its entry: that happens after the mutex is released.
    void remove(const Identifier& id, const std::function<void()>& whileRemoving = {})
    {
        std::shared_ptr<Stream> released;
        std::lock_guard guard(mutex);
        const auto it = streams.find(id);
        if (it == streams.end()) return;
        released = std::move(it->second);
        streams.erase(it);
        if (whileRemoving) whileRemoving();
    }

    std::size_t size() const
    {
        std::lock_guard guard(mutex);
        return streams.size();
    }

private:
    mutable std::mutex mutex;
    std::map<Identifier, std::shared_ptr<Stream>> streams;  // guarded by mutex
};

}  // namespace Common
