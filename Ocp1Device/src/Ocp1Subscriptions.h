#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "IOcaEventHandler.h"
#include "OcaEvent.h"
#include "OcaTypes.h"

namespace Ocp1Device {

// The book of an instance's own subscription manager: which handler wants which event of which object,
// with the context it gets back. The device is subscribed to everything by the link; this only says
// whom to tell. Handlers are held weakly; expired ones are dropped as the book changes.
class Subscriptions {
public:
    struct Subscriber {
        std::weak_ptr<OCAModel::IOcaEventHandler> handler;
        OCAModel::OcaBlob context;
    };

    // ParameterError for a handler that has expired. Subscribing again replaces the context.
    OCAModel::OcaStatus add(const OCAModel::OcaEvent& event, const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                            OCAModel::OcaBlob context);
    OCAModel::OcaStatus remove(const OCAModel::OcaEvent& event,
                               const std::weak_ptr<OCAModel::IOcaEventHandler>& handler);
    // A copy, to be called outside the book's lock.
    std::vector<Subscriber> of(const OCAModel::OcaEvent& event) const;

private:
    struct Entry {
        OCAModel::OcaEvent event;
        Subscriber subscriber;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
};

}  // namespace Ocp1Device
