/*
 * Bridges one connection's controller subscriptions to the device's AES70 events. Entries record
 * each event, subscriber method and context the controller asked for. Only the first entry for an
 * event subscribes this handler with the manager, and only removing the last entry unsubscribes
 * it, so the device sees one subscription per event. OnEvent copies the matching entries under the
 * mutex, builds the value bytes outside it, and hands a single encoded message with one
 * notification per entry to send_. endAll marks the forwarder as ended, so later addSubscription
 * calls fail, and it unsubscribes each distinct event.
 */
#include "EventForwarder.h"

#include <algorithm>
#include <utility>

#include "IOcaSubscriptionManager.h"
#include "Logger.h"
#include "OcaKnownObjects.h"
#include "OcaPropertyChangedEventData.h"
#include "Ocp1ClassCatalog.h"

namespace Ocp1SimFront {

namespace {

using namespace OCAModel;

OcaEvent modelEvent(const Ocp1::Event& event)
{
    // Copies the wire event into the model's event type field by field.
    return {event.emitterONo, OcaEventID(event.eventID.defLevel, event.eventID.eventIndex)};
}

// The value the event carries, if it is of the property's wire type; the extension leaves values
// it does not compute (firmware lists, sweep data) empty, and reports a list's item, not the list.
std::optional<Ocp1::PropertyValue> heldValue(const OcaValueHolder& holder, Ocp1::ValueType type)
{
    using V = Ocp1::ValueType;
    // A null pointer from get_if means the holder stores another alternative, which gives none.
    const auto as = [&](auto* value) -> std::optional<Ocp1::PropertyValue> {
        if (value) return Ocp1::PropertyValue(*value);
        return std::nullopt;
    };
    switch (type) {
    case V::Boolean: return as(std::get_if<bool>(&holder));
    case V::Int32: return as(std::get_if<std::int32_t>(&holder));
    case V::Uint8: return as(std::get_if<std::uint8_t>(&holder));
    case V::Uint16: return as(std::get_if<std::uint16_t>(&holder));
    case V::Uint32: return as(std::get_if<std::uint32_t>(&holder));
    case V::Uint64: return as(std::get_if<std::uint64_t>(&holder));
    case V::Float32: return as(std::get_if<float>(&holder));
    case V::String: return as(std::get_if<std::string>(&holder));
    // Other wire types are never taken from the event; valueAndChangeType reads them through the
    // getter.
    default: return std::nullopt;
    }
}

}  // namespace

EventForwarder::EventForwarder(std::shared_ptr<IOcaDevice> device, Send send)
    : IOcaEventHandler({1, 2, 8}, 2), device_(std::move(device)), send_(std::move(send))
{
}

OcaStatus EventForwarder::addSubscription(IOcaSubscriptionManager& manager, const Ocp1::Event& event,
                                          const Ocp1::Method& subscriber, Ocp1::Bytes context)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return OcaStatusCode::ProcessingFailed;
        // Computed before the new entry is pushed, so it is true only when no subscriber at all
        // had this event yet.
        first = std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; });
        auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.event == event && e.subscriber == subscriber; });
        // The same event and subscriber replace the context and return OK without asking the
        // manager.
        if (same != entries_.end()) {
            same->context = std::move(context);  // a repeated subscription takes the newer context
            return OcaStatusCode::OK;
        }
        entries_.push_back({event, subscriber, std::move(context)});
    }
    // Later subscribers to an event share the subscription the first one made with the manager.
    if (!first) return OcaStatusCode::OK;
    const auto status = manager.AddSubscription(modelEvent(event), weak_from_this(), {});
    if (!isOk(status)) {
        std::lock_guard lock(mutex_);
        // Erases every entry for the event, including any that another call added while the
        // manager was being asked.
        std::erase_if(entries_, [&](const Entry& e) { return e.event == event; });
    }
    return status;
}

OcaStatus EventForwarder::removeSubscription(IOcaSubscriptionManager& manager, const Ocp1::Event& event,
                                             const Ocp1::Method& subscriber)
{
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        const auto removed = std::erase_if(
            entries_, [&](const Entry& e) { return e.event == event && e.subscriber == subscriber; });
        // Removing a subscription that was never held removes nothing and returns OK without
        // calling the manager.
        last = removed > 0 &&
               std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; });
    }
    if (!last) return OcaStatusCode::OK;
    return manager.RemoveSubscription(modelEvent(event), weak_from_this());
}

void EventForwarder::endAll()
{
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // The entries are taken out and ended_ is set under one lock, so an addSubscription that
        // comes later fails; the manager is asked outside the lock.
        entries = std::exchange(entries_, {});
    }
    if (entries.empty()) return;
    std::shared_ptr<IOcaSubscriptionManager> manager;
    try {
        manager = std::dynamic_pointer_cast<IOcaSubscriptionManager>(
            device_->GetOcaObject(subscriptionManagerIdentification()).lock());
    } catch (const IOcaDevice::ObjectNotFoundException&) {
    }
    // Without a manager the device holds the handler weakly and forgets it when it expires.
    if (!manager) return;
    // Gives one RemoveSubscription per distinct event, matching the one AddSubscription per event.
    // Entries E1/m1, E1/m2 and E2/m1 make two calls, for E1 and for E2. Their statuses are not
    // checked.
    std::vector<Ocp1::Event> done;
    for (const Entry& entry : entries) {
        if (std::find(done.begin(), done.end(), entry.event) != done.end()) continue;
        done.push_back(entry.event);
        manager->RemoveSubscription(modelEvent(entry.event), weak_from_this());
    }
}

void EventForwarder::OnEvent(OcaBlob, std::weak_ptr<OcaEventData> eventData)
{
    // Expired data, or data of another kind, casts to null.
    const auto data = std::dynamic_pointer_cast<OcaPropertyChangedEventData>(eventData.lock());
    if (!data) return;  // the extension raises property-changed events only
    const Ocp1::Event event{data->EmitterONo, {data->EventID.DefLevel, data->EventID.EventIndex}};
    std::vector<Entry> wanted;
    {
        std::lock_guard lock(mutex_);
        // Matching entries are copied so that the device is read and send_ is called without the
        // lock held.
        for (const Entry& entry : entries_) {
            if (entry.event == event) wanted.push_back(entry);
        }
    }
    if (wanted.empty()) return;
    // Computed once and shared by every notification for this event.
    const auto value = valueAndChangeType(*data);
    if (!value) {
        KORVO_LOG(Debug) << "OCP.1 front: no value for property " << data->PropertyID.DefLevel << "."
                         << data->PropertyID.PropertyIndex << " of " << data->EmitterONo << ", event dropped.";
        return;
    }
    std::vector<Ocp1::Notification> notifications;
    for (const Entry& entry : wanted) {
        // Addressed as the controller subscribed: its subscriber's ONo and method, its context.
        notifications.push_back(Ocp1::makeNotification(
            entry.subscriber.ono, entry.subscriber.methodID,
            Ocp1::PropertyChanged{entry.context, event, {data->PropertyID.DefLevel, data->PropertyID.PropertyIndex},
                                  *value}));
    }
    // All notifications for this event go out in one message.
    send_(Ocp1::encodeNotifications(notifications));
}

std::optional<Ocp1::Bytes> EventForwarder::valueAndChangeType(const OcaPropertyChangedEventData& data) const
{
    // An unknown ONo, or a property that the catalogue does not list for the class, gives none.
    const auto kind = classKindOf(*device_, data.EmitterONo);
    if (!kind) return std::nullopt;
    const Ocp1::PropertyID property{data.PropertyID.DefLevel, data.PropertyID.PropertyIndex};
    const auto info = Ocp1::propertyOf(*kind, property);
    if (!info) return std::nullopt;

    auto value = heldValue(data.PropertyValue, info->type);
    if (!value && info->getter) {
        const auto method = Ocp1::methodOf(*kind, *info->getter);
        // The getter runs through execute with handle 0, no parameters and no subscriber; its
        // results are read as one value of the property's type.
        const auto outcome = execute(*device_, Ocp1::Command{0, data.EmitterONo, *method, 0, {}}, nullptr);
        if (outcome.status != Ocp1::StatusCode::OK) return std::nullopt;
        try {
            Ocp1::Reader reader(outcome.parameters);
            value = Ocp1::readValue(reader, info->type);
        } catch (const Ocp1::DecodeError&) {
            return std::nullopt;
        }
    }
    if (!value) return std::nullopt;
    try {
        Ocp1::Writer w;
        Ocp1::writeValue(w, *value);
        // The change type follows the value as a single byte.
        w.u8(static_cast<std::uint8_t>(data.ChangeType));
        return w.take();
    } catch (const Ocp1::EncodeError&) {
        return std::nullopt;
    }
}

OcaStatus EventForwarder::GetLockable(bool& lockable)
{
    // The handler reports itself as not lockable, and Lock and Unlock below are not implemented.
    lockable = false;
    return OcaStatusCode::OK;
}

OcaStatus EventForwarder::Lock() { return OcaStatusCode::NotImplemented; }

OcaStatus EventForwarder::Unlock() { return OcaStatusCode::NotImplemented; }

OcaStatus EventForwarder::GetRole(std::string& role)
{
    // The role is a fixed text, and GetLabel returns the same text.
    role = "OCP.1 connection";
    return OcaStatusCode::OK;
}

OcaStatus EventForwarder::GetLabel(std::string& label) { return GetRole(label); }

OcaStatus EventForwarder::SetLabel(std::string) { return OcaStatusCode::NotImplemented; }

OcaStatus EventForwarder::GetOwner(OcaONo& owner)
{
    owner = 0;
    return OcaStatusCode::OK;
}

}  // namespace Ocp1SimFront
