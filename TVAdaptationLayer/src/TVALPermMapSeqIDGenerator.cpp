/*
 * Hands out frame and channel ids under one mutex. A key with a stored permanent id gets that id
 * back. Any other key gets the next decimal number of a counter. reserveId lifts the counter past
 * the numeric ids a project stored, so new numbers never collide with them.
 */
#include "TVALPermMapSeqIDGenerator.h"

#include <limits>
#include <stdexcept>

#include "NumberConversion.h"

namespace TVAL {

TVALPermMapSeqIDGenerator::TVALPermMapSeqIDGenerator(std::int64_t nextId) : nextId(nextId) {}

std::string TVALPermMapSeqIDGenerator::frameId(const Common::Identifier& deviceId)
{
    return idOf({deviceId, false, 0});
}

std::string TVALPermMapSeqIDGenerator::channelId(const Common::Identifier& deviceId, std::int32_t index)
{
    return idOf({deviceId, true, index});
}

std::string TVALPermMapSeqIDGenerator::idOf(const Key& key)
{
    std::lock_guard guard(mutex);
    if (const auto it = permanentIds.find(key); it != permanentIds.end()) return it->second;
    // Post-increment: with nextId at 7 this returns "7" and leaves 8 for the next unknown key,
    // even when the same key asks again.
    return std::to_string(nextId++);
}

void TVALPermMapSeqIDGenerator::reserveId(const std::string& id)
{
    std::int64_t value = 0;
    try {
        value = Common::stoll64(id);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stol argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stol argument out of range");
    }
    std::lock_guard guard(mutex);
    // The largest value leaves no number above it: the sequence would wrap onto stored ids.
    if (value == std::numeric_limits<std::int64_t>::max()) throw std::out_of_range("stol argument out of range");
    // Only ever raises the counter. Reserving "5" with nextId at 12 leaves 12, while reserving
    // "20" makes it 21.
    if (value >= nextId) nextId = value + 1;
}

void TVALPermMapSeqIDGenerator::setPermanentId(const Key& key, const std::string& id)
{
    std::lock_guard guard(mutex);
    permanentIds[key] = id;
}

}  // namespace TVAL
