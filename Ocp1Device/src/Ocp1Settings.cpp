/*
 * Turns the settings into one JSON document. It starts from the keys kept in others, so keys it
 * does not know survive, and then the known keys overwrite theirs.
 */
#include "Ocp1Extension.h"

namespace Ocp1Device {

nlohmann::json Settings::toJson() const
{
    auto document = others;
    auto list = nlohmann::json::array();
    for (const auto& device : devices) list.push_back({{"host", device.host}, {"port", device.port}});
    document["devices"] = std::move(list);
    document["dnssd"] = {{"enabled", dnssd}, {"types", serviceTypes}};
    // Whole seconds are written as an integer and anything else as a fraction: a count of 5000
    // gives 5, and 1500 gives 1.5.
    if (heartbeat.count() % 1000 == 0) {
        document["heartbeat_s"] = heartbeat.count() / 1000;
    } else {
        document["heartbeat_s"] = static_cast<double>(heartbeat.count()) / 1000.0;
    }
    document["call_timeout_ms"] = callTimeout.count();
    document["max_in_flight"] = maxInFlight;
    document["max_message_bytes"] = maxMessageBytes;
    document["read_ttl_ms"] = readTtl.count();
    return document;
}

}  // namespace Ocp1Device
