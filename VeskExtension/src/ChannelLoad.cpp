/*
 * Turns the "loads" member of an amplifier description into one ChannelLoad per channel, and gives
 * the texts that a channel's load readings show for a fault. Each check goes through the JsonInput
 * helpers. Every error is thrown as InvalidInput carrying the path of the wrong member, such as
 * "loads[2].fault" when `where` is "loads".
 */
#include "ChannelLoad.h"

#include <set>

#include "JsonInput.h"

namespace VeskExtension {

std::vector<ChannelLoad> ChannelLoad::fromJson(const nlohmann::json& loads, std::uint16_t channels,
                                               const std::string& where)
{
    if (!loads.is_array()) throw InvalidInput(where + " must be an array");
    // A channel that no entry names keeps the default load: impedance 0, meaning the loudspeaker
    // its settings expect, and no fault.
    std::vector<ChannelLoad> result(channels);
    // Holds the channel numbers already used, so a second entry for channel 1 is refused instead
    // of overwriting the first.
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const auto& entry = loads[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!entry.is_object()) throw InvalidInput(at + " must be an object");
        rejectUnknownMembers(entry, {"channel", "impedance", "fault"}, at);
        // The largest channel allowed is channels - 1, which keeps result[channel] below in range;
        // with 4 channels, channel 4 is refused.
        const auto channel = requireUnsigned(requireMember(entry, "channel", at), at + ".channel",
                                             static_cast<std::uint64_t>(channels - 1));
        if (!seen.insert(channel).second) throw InvalidInput(at + " repeats channel " + std::to_string(channel));
        auto& load = result[channel];
        // Missing members leave the default, so an entry may set only a fault or only an
        // impedance.
        if (entry.contains("impedance")) {
            load.impedance = requireNumber(entry["impedance"], at + ".impedance", MinImpedance, MaxImpedance);
        }
        if (entry.contains("fault")) {
            const auto fault = requireString(entry["fault"], at + ".fault", 16);
            if (fault == "open") {
                load.fault = Fault::Open;
            } else if (fault == "short") {
                load.fault = Fault::Short;
            } else {
                throw InvalidInput(at + ".fault must be \"open\" or \"short\"");
            }
        }
    }
    return result;
}

const char* ChannelLoad::statusText(Fault fault) { return fault == Fault::None ? "OK" : "Fault"; }

const char* ChannelLoad::reasonText(Fault fault)
{
    switch (fault) {
    case Fault::Open: return "Open load";
    case Fault::Short: return "Short circuit";
    case Fault::None: break;
    }
    // Fault::None has no reason, so it gives an empty text.
    return "";
}

}  // namespace VeskExtension
