#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Layout.h"
#include "OcaTypes.h"

namespace VeskExtension {

// What an AES70 call does to its object: reads are the getters of its values (everything but its
// identity: role, object number, class), writes the setters.
enum class Access : std::uint8_t { Read, Write };

// The AES70 calls of an amplifier's objects that fail, and with which status: how the "faults" of
// an amplifier's description make its objects misbehave. Immutable once built; shared by the
// description and the amplifier's state.
class ObjectFaults {
public:
    // The "faults" member of an amplifier, resolved against the amplifier's tree. Throws InvalidInput
    // naming the member of `where` that is wrong.
    static std::shared_ptr<const ObjectFaults> fromJson(const nlohmann::json& faults, const Layout& layout,
                                                        const std::string& where);

    // The status a call on the object of node `node` fails with; OK when it does not fail.
    OCAModel::OcaStatus statusOf(std::uint16_t node, Access access) const;
    bool empty() const { return byNode_.empty(); }

private:
    struct Entry {
        OCAModel::OcaStatus read = 0;
        OCAModel::OcaStatus write = 0;
    };
    std::vector<Entry> byNode_;  // by node; empty when nothing fails
};

}  // namespace VeskExtension
