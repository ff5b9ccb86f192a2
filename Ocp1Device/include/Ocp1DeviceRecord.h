#pragma once

// What an OCP.1 device instance stores in a project ("format":"ocp1"): its identity, model and kind,
// the settings (the values of every property a controller may write), and the tree it last knew, so
// that a recalled device can be shown, and compared, before it is found again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Ocp1DeviceInstance.h"
#include "Ocp1TreeSnapshot.h"

namespace Ocp1Device {

struct DeviceRecord {
    // Records are small (a tree of a few thousand values); anything larger is not ours.
    static constexpr std::size_t MaxBytes = 8u << 20;
    static constexpr const char* Format = "ocp1";

    // One value a controller may write back.
    struct Setting {
        Ocp1::ONo ono = 0;
        Ocp1::ClassKind kind = Ocp1::ClassKind::Root;
        Ocp1::PropertyID property;
        Ocp1::Operation setter = Ocp1::Operation::SetSetting;
        Ocp1::PropertyValue value;
        bool operator==(const Setting&) const = default;
    };

    std::string descriptor;
    std::string typeId;
    DeviceInstance::Kind kind = DeviceInstance::Kind::Placeholder;
    std::vector<Ocp1::ObjectInfo> tree;

    nlohmann::json toJson() const;
    // A record of this format; also the descriptor and model of another extension's record (the
    // simulator's), with no tree. None for bytes that are neither.
    static std::optional<DeviceRecord> parse(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> bytes() const;

    // The settings of a tree, in its order: the values of the properties the class itself defines (not
    // the root's and worker's, which the link does not fetch) that have a setter. What two instances of
    // one device must agree on, and what a recall writes.
    static std::vector<Setting> settingsOf(const std::vector<Ocp1::ObjectInfo>& tree);
};

}  // namespace Ocp1Device
