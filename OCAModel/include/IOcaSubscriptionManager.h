/*
 * Subscription manager interface that registers or removes a handler for one event of one object.
 * Subscribers are held only by weak reference, and a caller-supplied blob is given with each
 * subscription.
 */
#pragma once

#include <memory>
#include "IOcaEventHandler.h"
#include "IOcaManager.h"
#include "OcaEvent.h"

namespace OCAModel {

class IOcaSubscriptionManager : public IOcaManager {
public:
    virtual OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber,
                                      OcaBlob subscriberContext) = 0;
    virtual OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber) = 0;

protected:
    using IOcaManager::IOcaManager;
};

}  // namespace OCAModel
