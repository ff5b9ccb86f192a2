/*
 * Turns the "faults" array of an amplifier description into a per-node table with one failing
 * status for reads and one for writes. Each entry names a node by role or by object number,
 * optionally extends to all of that node's descendants, and stamps its status on every node it
 * covers. statusOf then looks a node up in that table. Every error is an InvalidInput whose
 * message starts from the `where` path plus the entry index.
 */
#include "ObjectFaults.h"

#include <array>
#include <string_view>
#include <utility>

#include "JsonInput.h"

namespace VeskExtension {

namespace {

namespace Status = OCAModel::OcaStatusCode;

// The failing AES70 statuses, by their names in the standard.
constexpr std::array<std::pair<std::string_view, OCAModel::OcaStatus>, 14> statusNames{{
    {"ProtocolVersionError", Status::ProtocolVersionError},
    {"DeviceError", Status::DeviceError},
    {"Locked", Status::Locked},
    {"BadFormat", Status::BadFormat},
    {"BadONo", Status::BadONo},
    {"ParameterError", Status::ParameterError},
    {"ParameterOutOfRange", Status::ParameterOutOfRange},
    {"NotImplemented", Status::NotImplemented},
    {"InvalidRequest", Status::InvalidRequest},
    {"ProcessingFailed", Status::ProcessingFailed},
    {"BadMethod", Status::BadMethod},
    {"PartiallySucceeded", Status::PartiallySucceeded},
    {"Timeout", Status::Timeout},
    {"BufferOverflow", Status::BufferOverflow},
}};

OCAModel::OcaStatus parseStatus(const nlohmann::json& value, const std::string& where)
{
    // requireString refuses names longer than 32 characters before the lookup; matching is exact
    // and case-sensitive.
    const auto name = requireString(value, where, 32);
    for (const auto& [known, status] : statusNames) {
        if (known == name) return status;
    }
    throw InvalidInput(where + " \"" + name + "\" is not the name of a failing AES70 status");
}

// The node a fault names: by "role" or by "object" (its object number), exactly one of them.
std::uint16_t targetOf(const nlohmann::json& entry, const Layout& layout, const std::string& at)
{
    const bool byRole = entry.contains("role");
    // byRole equals the presence of "object" exactly when both or neither are present, which are
    // the two invalid cases.
    if (byRole == entry.contains("object")) throw InvalidInput(at + " must name either \"role\" or \"object\"");
    if (byRole) {
        const auto role = requireString(entry["role"], at + ".role", 256);
        const auto node = layout.indexOfRole(role);
        // The echoed role is cut to 96 characters, so a long unknown role does not bloat the
        // message.
        if (!node) throw InvalidInput(at + ".role \"" + role.substr(0, 96) + "\" is not an object of this model");
        return *node;
    }
    const auto ono = requireUnsigned(entry["object"], at + ".object", 4294967295u);
    const auto node = layout.indexOfONo(static_cast<OCAModel::OcaONo>(ono));
    if (!node) throw InvalidInput(at + ".object " + std::to_string(ono) + " is not an object of this model");
    return *node;
}

// Depth-first: the node itself comes first, then, when `below`, every member and each member's
// members in turn.
void collect(const Layout& layout, std::uint16_t node, bool below, std::vector<std::uint16_t>& out)
{
    out.push_back(node);
    if (!below) return;
    for (const auto member : layout.node(node).members) collect(layout, member, true, out);
}

}  // namespace

std::shared_ptr<const ObjectFaults> ObjectFaults::fromJson(const nlohmann::json& faults, const Layout& layout,
                                                           const std::string& where)
{
    if (!faults.is_array()) throw InvalidInput(where + " must be an array");
    // Caps the array at one entry per object of the tree.
    if (faults.size() > layout.nodes().size()) {
        throw InvalidInput(where + " has more entries than the model has objects");
    }
    auto result = std::make_shared<ObjectFaults>();
    std::vector<std::uint16_t> nodes;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const auto& entry = faults[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!entry.is_object()) throw InvalidInput(at + " must be an object");
        rejectUnknownMembers(entry, {"role", "object", "below", "status", "read", "write"}, at);
        const auto target = targetOf(entry, layout, at);
        // Absent members default to the named node alone, status DeviceError, and failing both
        // reads and writes.
        const bool below = entry.contains("below") && requireBool(entry["below"], at + ".below");
        const auto status = entry.contains("status") ? parseStatus(entry["status"], at + ".status") : Status::DeviceError;
        const bool read = !entry.contains("read") || requireBool(entry["read"], at + ".read");
        const bool write = !entry.contains("write") || requireBool(entry["write"], at + ".write");
        if (!read && !write) throw InvalidInput(at + " fails neither reads nor writes");

        nodes.clear();
        collect(layout, target, below, nodes);
        // The table is sized only when an entry is applied, so an empty array leaves byNode_ empty
        // and empty() true; slots no entry names keep their zero-initialised statuses.
        if (result->byNode_.empty()) result->byNode_.resize(layout.nodes().size());
        // A later entry wins for the objects and calls it names.
        for (const auto node : nodes) {
            auto& slot = result->byNode_[node];
            // E.g. an entry that fails every call below a block with Timeout, followed by one that
            // fails only writes of a child with BadMethod, leaves that child reading Timeout and
            // writing BadMethod.
            if (read) slot.read = status;
            if (write) slot.write = status;
        }
    }
    return result;
}

OCAModel::OcaStatus ObjectFaults::statusOf(std::uint16_t node, Access access) const
{
    // Nodes beyond the table, which is every node when the table is empty, report OK.
    if (node >= byNode_.size()) return Status::OK;
    return access == Access::Read ? byNode_[node].read : byNode_[node].write;
}

}  // namespace VeskExtension
