#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AmplifierState.h"
#include "ChannelLoad.h"
#include "ModelCatalog.h"
#include "ObjectFaults.h"
#include "OcaVersion.h"

namespace VeskExtension {

// One amplifier physically present on the simulated network, as the settings describe it.
struct AmplifierDescription {
    std::string descriptor;  // the device's identity towards the device layer
    std::string serial;
    const ModelInfo* model = nullptr;
    std::string name;
    std::uint16_t channels = 0;
    bool online = true;
    bool ready = true;
    std::uint8_t power = 1;
    bool firmwareGiven = false;
    std::vector<OCAModel::OcaVersion> firmware;          // the model's defaults unless given
    nlohmann::json values = nlohmann::json::object();    // as given: role → value
    std::vector<std::pair<std::uint16_t, NodeValue>> resolvedValues;
    nlohmann::json faults;                               // as given; null when none
    std::shared_ptr<const ObjectFaults> resolvedFaults;  // null when none
    nlohmann::json loads;                                // as given; null when none
    std::vector<ChannelLoad> resolvedLoads;              // one per channel

    bool operator==(const AmplifierDescription& other) const;
};

// The "simulation" member of the extension's settings.
struct SimulationDescription {
    static constexpr std::size_t MaxAmplifiers = 10000;
    static constexpr std::size_t MaxFirmwareEntries = 64;

    double timeScale = 1.0;  // multiplies every delay of the simulation
    bool drift = true;       // sensors wander slowly
    std::vector<AmplifierDescription> amplifiers;

    // A few amplifiers of different models, present when the settings describe none.
    static SimulationDescription defaultFleet();
    // Validates everything; throws InvalidInput naming the offending member.
    static SimulationDescription fromJson(const nlohmann::json& simulation);
    nlohmann::json toJson() const;
};

// A value for one object from JSON, checked against the object's kind and range; objects that start
// actions take none. Throws InvalidInput naming `where`.
NodeValue resolveNodeValue(const Node& node, const nlohmann::json& value, const std::string& where);
// The JSON form of a value, as settings and records write it.
nlohmann::json nodeValueJson(const Node& node, const NodeValue& value);

// The serial number a model's firmware component 11 reports for a serial text: its digits, or a
// stable number made from the text when it has none.
std::uint32_t serialNumberOf(const std::string& serial);

}  // namespace VeskExtension
