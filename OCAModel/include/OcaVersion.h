/*
 * A version record of one component: major, minor and build numbers plus the component's number
 * and name. Equality compares all five fields, so the same numbers under different component names
 * are unequal.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "IJSONObject.h"

namespace OCAModel {

struct OcaVersion : Common::IJSONObject {
    OcaVersion() = default;
    OcaVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint16_t component,
               std::string componentName)
        : Major(major), Minor(minor), Build(build), Component(component), ComponentName(std::move(componentName))
    {
    }

    bool operator==(const OcaVersion& other) const
    {
        return Major == other.Major && Minor == other.Minor && Build == other.Build &&
               Component == other.Component && ComponentName == other.ComponentName;
    }

    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Build = 0;
    std::uint16_t Component = 0;  // AES70 component number
    std::string ComponentName;
};

}  // namespace OCAModel
