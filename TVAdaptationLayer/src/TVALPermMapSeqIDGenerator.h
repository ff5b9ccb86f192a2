#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "ITVALIDGenerator.h"

namespace TVAL {

// Ids a recalled project stored come back for the same device and channel; anything else gets the
// next number of a sequence that stays above every stored id. A number handed out is not remembered:
// asking again for the same key gives a new one. Frames ask for ids from device threads too, so the
// generator has a mutex of its own (never the model mutex: that one is taken before device locks).
class TVALPermMapSeqIDGenerator : public ITVALIDGenerator {
public:
    struct Key {
        Common::Identifier deviceId{};
        bool channel = false;
        std::int32_t index = 0;  // 0 for a frame
        bool operator<(const Key& other) const
        {
            return std::tie(deviceId, channel, index) < std::tie(other.deviceId, other.channel, other.index);
        }
    };

    explicit TVALPermMapSeqIDGenerator(std::int64_t nextId);

    std::string frameId(const Common::Identifier& deviceId) override;
    std::string channelId(const Common::Identifier& deviceId, std::int32_t index) override;

    // Keeps the sequence above the decimal value of `id` (read as strtol reads, over 64 bits):
    // "invalid stol argument" or "stol argument out of range" when it holds no such number.
    void reserveId(const std::string& id);
    void setPermanentId(const Key& key, const std::string& id);

private:
    std::string idOf(const Key& key);

    std::mutex mutex;
    std::map<Key, std::string> permanentIds;  // guarded by mutex
    std::int64_t nextId;                      // guarded by mutex
};

}  // namespace TVAL
