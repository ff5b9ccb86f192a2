#pragma once

#include <memory>

#include "IEvent.h"
#include "IEventHandler.h"
#include "ISubscriptionIdentifier.h"

namespace Common {

// Connects event sources to handlers. Handlers are held weakly; events are delivered on the
// thread that calls notify, never under the manager's own mutex.
class ISubscriptionManager {
public:
    virtual ~ISubscriptionManager() = default;
    virtual void clear() = 0;
    virtual void subscribe(std::shared_ptr<ISubscriptionIdentifier> identifier, std::weak_ptr<IEventHandler> handler) = 0;
    virtual void unsubscribe(std::shared_ptr<ISubscriptionIdentifier> identifier,
                             std::weak_ptr<IEventHandler> handler) = 0;
    virtual void notify(std::shared_ptr<ISubscriptionIdentifier> identifier, std::shared_ptr<IEvent> event) = 0;
};

}  // namespace Common
