/*
 * Keeps the subscription book as a vector under one mutex. Both add and remove drop expired
 * handlers whenever the book changes. of copies out the matching subscribers, so that callers can
 * notify them without holding the lock.
 */
#include "Ocp1Subscriptions.h"

#include <algorithm>

namespace Ocp1Device {

namespace Status = OCAModel::OcaStatusCode;

OCAModel::OcaStatus Subscriptions::add(const OCAModel::OcaEvent& event,
                                       const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                       OCAModel::OcaBlob context)
{
    const auto locked = handler.lock();
    // An expired handler is refused before the lock is taken, so it never enters the book.
    if (!locked) return Status::ParameterError;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.subscriber.handler.expired(); });
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // Handlers are compared by the object they point to, so two weak_ptrs to one handler count
        // as one subscriber and the second add only replaces its context.
        return e.event == event && e.subscriber.handler.lock() == locked;
    });
    if (same != entries_.end()) {
        same->subscriber.context = std::move(context);
    } else {
        entries_.push_back({event, {handler, std::move(context)}});
    }
    return Status::OK;
}

OCAModel::OcaStatus Subscriptions::remove(const OCAModel::OcaEvent& event,
                                          const std::weak_ptr<OCAModel::IOcaEventHandler>& handler)
{
    // An expired target locks to null, so nothing matches it and only expired entries are dropped;
    // removing an entry that is absent still reports OK.
    const auto target = handler.lock();
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
        const auto subscriber = e.subscriber.handler.lock();
        return !subscriber || (e.event == event && subscriber == target);
    });
    return Status::OK;
}

std::vector<Subscriptions::Subscriber> Subscriptions::of(const OCAModel::OcaEvent& event) const
{
    std::vector<Subscriber> found;
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        if (e.event == event) found.push_back(e.subscriber);
    }
    return found;
}

}  // namespace Ocp1Device
