/*
 * Renders a worker as the root members plus enabled state, ports, label, owner and latency, and
 * applies enabled state and label from JSON before passing the body to the root visitor.
 */
#include "OcaWorkerVisitor.h"

#include <string>
#include <vector>

#include "IOcaWorker.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaWorkerVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaRootVisitor::serialize(context, object);
    auto& worker = castTo<OCAModel::IOcaWorker>(object);
    bool enabled = false;
    // A failed read renders Enabled, Label, Owner and Latency as null, but drops Ports entirely.
    result["Enabled"] = OCAModel::isOk(worker.GetEnabled(enabled)) ? json(enabled) : json(nullptr);
    std::vector<OCAModel::OcaPort> ports;
    if (OCAModel::isOk(worker.GetPorts(ports))) result["Ports"] = renderList(context, ports);
    std::string label;
    result["Label"] = OCAModel::isOk(worker.GetLabel(label)) ? json(label) : json(nullptr);
    OCAModel::OcaONo owner = 0;
    // Owner is zero-initialised, but that zero is never rendered: a failed read gives null.
    result["Owner"] = OCAModel::isOk(worker.GetOwner(owner)) ? json(owner) : json(nullptr);
    float latency = 0;
    result["Latency"] = OCAModel::isOk(worker.GetLatency(latency)) ? json(latency) : json(nullptr);
    return result;
}

// Members of the wrong JSON type are skipped here rather than rejected.
void OcaWorkerVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& worker = castTo<OCAModel::IOcaWorker>(object);
    // Enabled and Label are set before the root members are applied.
    if (auto it = value.find("Enabled"); it != value.end() && it->is_boolean()) worker.SetEnabled(it->get<bool>());
    if (auto it = value.find("Label"); it != value.end() && it->is_string()) worker.SetLabel(it->get<std::string>());
    OcaRootVisitor::deserialize(value, object);
}

}  // namespace Serialization
