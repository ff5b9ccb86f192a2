/*
 * Finds an object by number in a snapshot, and builds an entry for the subscription manager when
 * the snapshot lacks one, so that the manager exists whether or not the device lists it.
 */
#include "Ocp1ProxyContext.h"

#include "OcaKnownObjects.h"

namespace Ocp1Device {

std::optional<Ocp1::ObjectInfo> objectIn(const Ocp1::TreeSnapshot& snapshot, Ocp1::ONo ono)
{
    auto object = snapshot.object(ono);
    // A listed object is returned as it is, even the manager's; any other number that is not
    // listed stays empty.
    if (object || ono != OCAModel::SubscriptionManagerONo) return object;
    const auto identification = OCAModel::subscriptionManagerIdentification();
    Ocp1::ObjectInfo manager;
    manager.ono = ono;
    manager.classIdentification = {identification.ClassIdentification.ClassID,
                                   identification.ClassIdentification.ClassVersion};
    manager.kind = Ocp1::ClassKind::SubscriptionManager;
    manager.role = "SubscriptionManager";
    return manager;
}

}  // namespace Ocp1Device
