#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CommandDispatcher.h"
#include "IOcaDevice.h"
#include "IOcaEventHandler.h"
#include "Ocp1Messages.h"

namespace Ocp1SimFront {

// One connection's subscriptions: the AES70 event handler the front subscribes with the device, and
// the notifications it makes of the device's events for the controller.
//
// The device knows one handler per connection and event; the controller's subscriber methods and
// contexts (several per event, if it likes) stay here. OnEvent runs on the extension's event thread:
// it reads the device's objects without the device's lock (a command may hold it while it waits for
// exactly this delivery) and hands the message to `send`, which must not block.
class EventForwarder final : public OCAModel::IOcaEventHandler,
                             public Subscriber,
                             public std::enable_shared_from_this<EventForwarder> {
public:
    using Send = std::function<void(Ocp1::Bytes message)>;

    EventForwarder(std::shared_ptr<OCAModel::IOcaDevice> device, Send send);

    // Subscriber
    OCAModel::OcaStatus addSubscription(OCAModel::IOcaSubscriptionManager& manager, const Ocp1::Event& event,
                                        const Ocp1::Method& subscriber, Ocp1::Bytes context) override;
    OCAModel::OcaStatus removeSubscription(OCAModel::IOcaSubscriptionManager& manager, const Ocp1::Event& event,
                                           const Ocp1::Method& subscriber) override;
    // Ends every subscription with the device: the connection is gone. Later events are dropped.
    void endAll();

    // IOcaEventHandler
    void OnEvent(OCAModel::OcaBlob context, std::weak_ptr<OCAModel::OcaEventData> eventData) override;
    OCAModel::OcaONo GetObjectNumber() override { return 0; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;
    OCAModel::OcaStatus GetRole(std::string& role) override;
    OCAModel::OcaStatus GetLabel(std::string& label) override;
    OCAModel::OcaStatus SetLabel(std::string label) override;
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override;

private:
    struct Entry {
        Ocp1::Event event;
        Ocp1::Method subscriber;
        Ocp1::Bytes context;
    };

    // The changed value in its wire type, followed by the change type: from the event when it holds
    // the property's type, else read again through the property's getter. None when neither works.
    std::optional<Ocp1::Bytes> valueAndChangeType(const OCAModel::OcaPropertyChangedEventData& data) const;

    const std::shared_ptr<OCAModel::IOcaDevice> device_;
    const Send send_;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    bool ended_ = false;          // guarded by mutex_
};

}  // namespace Ocp1SimFront
