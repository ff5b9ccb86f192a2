#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskExtension {

// What is connected to one output of an amplifier, as the "loads" of its description say.
struct ChannelLoad {
    enum class Fault : std::uint8_t { None, Open, Short };

    static constexpr double MinImpedance = 1.0;
    static constexpr double MaxImpedance = 64.0;

    double impedance = 0.0;  // nominal ohms; 0: the loudspeaker the channel's settings expect
    Fault fault = Fault::None;

    bool operator==(const ChannelLoad&) const = default;

    // The "loads" member of an amplifier with `channels` channels: one entry per channel. Throws
    // InvalidInput naming the member of `where` that is wrong.
    static std::vector<ChannelLoad> fromJson(const nlohmann::json& loads, std::uint16_t channels,
                                             const std::string& where);
    // The channel's LoadStatus and LoadStatusReason readings that a fault shows.
    static const char* statusText(Fault fault);
    static const char* reasonText(Fault fault);
};

}  // namespace VeskExtension
