#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OcaVersion.h"

namespace VeskExtension {

// One amplifier model: what its tree holds and how it starts out.
struct ModelInfo {
    std::string name;             // the model name the device reports, also the device type identifier
    std::int32_t number;          // the user interface's model number
    std::uint16_t channels;       // default channel count
    bool bel;                     // breaker emulation ("Dev.PSU.BEL")
    bool rpm;                     // flexi mode switch and per-channel RPM objects
    bool rpmModeSensor;           // reports its flexi mode read-only (not a switch)
    bool bridge;                  // per-channel bridge sensors
    bool loadPilot;               // load pilot and impedance sweep objects
    float ampGain;                // fixed amplifier gain in dB
    std::uint32_t firmwareMajor;  // major version of the main and DSP firmware
};

// The fourteen models the extension knows.
class ModelCatalog {
public:
    static const std::vector<ModelInfo>& models();
    // Exact, case-sensitive match; null when unknown.
    static const ModelInfo* find(const std::string& name);
    // Firmware components of a fresh amplifier of this model; component 11 carries `serialNumber`.
    static std::vector<OCAModel::OcaVersion> defaultFirmware(const ModelInfo& model, std::uint32_t serialNumber);

    static constexpr std::uint16_t MaxChannels = 32;
};

}  // namespace VeskExtension
