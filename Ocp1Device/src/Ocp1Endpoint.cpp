/*
 * Forwards each link event to its handler, if one is set, along with this endpoint.
 */
#include "Ocp1Endpoint.h"

namespace Ocp1Device {

Endpoint::Endpoint(std::string key, Source source, Handlers handlers)
    : key_(std::move(key)), source_(source), handlers_(std::move(handlers))
{
}

void Endpoint::onStateChanged(Ocp1::LinkState state)
{
    // shared_from_this needs the endpoint to be owned by a shared_ptr when any event arrives.
    if (handlers_.onStateChanged) handlers_.onStateChanged(shared_from_this(), state);
}

void Endpoint::onPropertyChanged(const Ocp1::PropertyChange& change)
{
    if (handlers_.onPropertyChanged) handlers_.onPropertyChanged(shared_from_this(), change);
}

// Both identities are dropped; the handler learns only which endpoint's device changed.
void Endpoint::onDeviceReplaced(const Ocp1::DeviceIdentity&, const Ocp1::DeviceIdentity&)
{
    if (handlers_.onDeviceReplaced) handlers_.onDeviceReplaced(shared_from_this());
}

}  // namespace Ocp1Device
