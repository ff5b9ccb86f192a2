#include "VeskExtension.h"

#include "Extension.h"
#include "SimulatedNetwork.h"

namespace VeskExtension {

std::shared_ptr<Common::IExtension> Instance() { return std::make_shared<Extension>(); }

void flushEvents(Common::IExtension& extension)
{
    if (auto* ours = dynamic_cast<Extension*>(&extension)) ours->flushEvents();
}

void resetSimulatedNetwork() { SimulatedNetwork::reset(); }

}  // namespace VeskExtension
