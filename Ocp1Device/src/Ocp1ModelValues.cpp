/*
 * Converts OCP.1 wire values into the matching OCAModel types, copying their fields one for one.
 */
#include "Ocp1ModelValues.h"

#include <type_traits>
#include <variant>

namespace Ocp1Device {

// Keeps only the arithmetic and string alternatives that the holder can take, under the same type.
// Any other alternative, such as a compound value, becomes an empty monostate.
OCAModel::OcaValueHolder holderOf(const Ocp1::PropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> OCAModel::OcaValueHolder {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_constructible_v<OCAModel::OcaValueHolder, T> &&
                          (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)) {
                return OCAModel::OcaValueHolder(std::in_place_type<T>, v);
            } else {
                return std::monostate{};
            }
        },
        value);
}

OCAModel::OcaPropertyChangeType modelChangeType(Ocp1::PropertyChangeType type)
{
    // The value is cast through uint8_t with no range check, so the two enums have to number their
    // change types the same way.
    return static_cast<OCAModel::OcaPropertyChangeType>(static_cast<std::uint8_t>(type));
}

OCAModel::OcaPort modelPort(const Ocp1::Port& port)
{
    return OCAModel::OcaPort(port.owner, OCAModel::OcaPortID(port.mode, port.index), port.name);
}

OCAModel::OcaVersion modelVersion(const Ocp1::Version& version)
{
    // The wire names a component by number only. A version without a name would be shown as nothing
    // at all, so it is named after its number.
    return OCAModel::OcaVersion(version.major, version.minor, version.build, version.component,
                                "Component " + std::to_string(version.component));
}

OCAModel::OcaModelDescription modelDescription(const Ocp1::ModelDescription& description)
{
    return OCAModel::OcaModelDescription(description.manufacturer, description.name, description.version);
}

OCAModel::OcaObjectIdentification modelIdentification(const Ocp1::ObjectIdentification& identification)
{
    return OCAModel::OcaObjectIdentification(identification.ono, identification.classIdentification.classID,
                                             identification.classIdentification.version);
}

}  // namespace Ocp1Device
