#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TVAL {

// One impedance measurement of a channel: points in frequency order.
struct ImpedanceSweep {
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
    std::int64_t timestamp = 0;  // seconds since 1970
};

// Where channels keep their sweeps and the adapter reads them back.
class ITovaImpedanceSweepHistoryAccessor {
public:
    virtual void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) = 0;
    // In history order.
    virtual std::vector<ImpedanceSweep> getSweeps(const std::string& channelId) = 0;
    // Every channel's sweeps, each in history order, read in one pass over the history.
    virtual std::map<std::string, std::vector<ImpedanceSweep>> getSweepsByChannel() = 0;

protected:
    ~ITovaImpedanceSweepHistoryAccessor() = default;
};

}  // namespace TVAL
