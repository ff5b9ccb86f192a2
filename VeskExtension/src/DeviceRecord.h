#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AmplifierState.h"
#include "ModelCatalog.h"
#include "OcaVersion.h"

namespace VeskExtension {

// What a stored device record says about one device: ours (the bytes of an instance's store) or a
// device record of a project of the user interface's release 1.3.
struct DeviceRecord {
    static constexpr std::size_t MaxBytes = 4u << 20;
    static constexpr const char* Format = "vesk";
    static constexpr const char* LegacyFormat = "TOVA_LEGACY_JSON";

    const ModelInfo* model = nullptr;
    std::string descriptor;
    bool isVirtual = false;
    bool legacy = false;
    std::uint16_t channels = 0;
    std::optional<std::string> name;
    std::optional<std::uint8_t> power;
    std::string serial;
    std::optional<std::vector<OCAModel::OcaVersion>> firmware;
    std::vector<std::pair<std::string, NodeValue>> values;  // role → value, checked against the record's model

    // Either format; throws InvalidInput.
    static DeviceRecord parse(const std::vector<std::uint8_t>& bytes);
    // Our own format only (what recall takes); throws InvalidInput.
    static DeviceRecord parseOwn(const std::vector<std::uint8_t>& bytes);

    // The bytes of an instance's store.
    static std::vector<std::uint8_t> serialize(const std::string& descriptor, bool isVirtual, bool adopted,
                                               const AmplifierState& state);
    // The settings that decide whether two instances of one device agree: name, power and the values
    // of the setting objects.
    static nlohmann::json settingsOf(const AmplifierState& state);
};

}  // namespace VeskExtension
