/*
 * Creates a new Component on each Instance call, flushes events only for extensions that are a
 * Component, and resets the simulated network.
 */
#include "VeskExtension.h"

#include "Component.h"
#include "SimulatedNetwork.h"

namespace VeskExtension {

std::shared_ptr<Common::IExtension> Instance() { return std::make_shared<Component>(); }

void flushEvents(Common::IExtension& extension)
{
    if (auto* ours = dynamic_cast<Component*>(&extension)) ours->flushEvents();
}

void resetSimulatedNetwork() { SimulatedNetwork::reset(); }

}  // namespace VeskExtension
