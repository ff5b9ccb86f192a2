/*
 * Model description of a device made of manufacturer, name and version strings. Equality compares
 * all three exactly, case included. The constructor takes each string by value and moves it in.
 */
#pragma once

#include <string>
#include <utility>

#include "IJSONObject.h"

namespace OCAModel {

struct OcaModelDescription : Common::IJSONObject {
    OcaModelDescription() = default;
    OcaModelDescription(std::string manufacturer, std::string name, std::string version)
        : Manufacturer(std::move(manufacturer)), Name(std::move(name)), Version(std::move(version))
    {
    }

    bool operator==(const OcaModelDescription& other) const
    {
        return Manufacturer == other.Manufacturer && Name == other.Name && Version == other.Version;
    }

    std::string Manufacturer;
    std::string Name;
    std::string Version;
};

}  // namespace OCAModel
