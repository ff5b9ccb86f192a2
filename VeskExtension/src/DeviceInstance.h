#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AmplifierState.h"
#include "IDeviceInstance.h"
#include "IOcaEventHandler.h"
#include "IOcaRoot.h"
#include "InstanceState.h"
#include "Layout.h"
#include "OcaEvent.h"
#include "SimulatedAmplifier.h"

namespace VeskExtension {

class EventDispatcher;
class SimulatedNetwork;
struct DeviceRecord;

// One device instance: a full AES70 tree over the state of a simulated amplifier (while bound to
// it) or over a state of its own (a virtual device, a device recalled from a project, or one whose
// amplifier has gone). The tree is the shown state's: when that amplifier gains channels, objects
// for them are made on first use. Its objects live exactly as long as the instance (those of lost
// channels too, answering BadONo), so a reference to one never dangles.
class DeviceInstance final : public Common::IDeviceInstance,
                             public StateListener,
                             public AmplifierUser,
                             public std::enable_shared_from_this<DeviceInstance> {
public:
    enum class Kind : std::uint8_t {
        Live,         // created for an amplifier found on the network
        Placeholder,  // recalled from a project: offline until its amplifier is found
        Virtual,      // created without hardware
    };

    struct Links {
        std::weak_ptr<EventDispatcher> dispatcher;
        std::shared_ptr<SimulatedNetwork> network;
    };

    // An instance of `model` without hardware, under a descriptor of its own.
    static std::shared_ptr<DeviceInstance> createVirtual(const ModelInfo& model, Links links);
    // An instance of `model` for a found amplifier; incompatible when the amplifier is of another model.
    static std::shared_ptr<DeviceInstance> createFor(const ModelInfo& model,
                                                     const std::shared_ptr<SimulatedAmplifier>& amplifier, Links links);
    // An instance re-created from a stored record (its model is the record's).
    static std::shared_ptr<DeviceInstance> createFrom(const DeviceRecord& record, Links links);

    ~DeviceInstance() override;

    // IOcaDevice
    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification identification) override;

    // IDeviceInstance
    std::string getDescriptor() override;
    void update() override;
    // Same descriptor and equal settings.
    bool matches(Common::IDeviceInstance* other) override;
    void notifyUnmanaged(std::int32_t value) override;
    DeviceLayer::InstanceState getState() override;
    std::vector<std::uint8_t> store() override;
    // Applies the settings of a stored record of this extension (never its identity); throws
    // Common::ExtensionException for bytes that are not such a record.
    void recall(const std::vector<std::uint8_t>& data) override;

    // StateListener and AmplifierUser
    void onChanges(const Changes& changes) override;
    void onAmplifierLost(const SimulatedAmplifier& amplifier) override;

    // For the extension.
    Kind kind() const { return kind_; }
    const ModelInfo& model() const { return model_; }
    // What update() would report now.
    DeviceLayer::InstanceState currentState() const;
    std::shared_ptr<SimulatedAmplifier> amplifier() const;
    // Shows a found amplifier from now on (an instance that showed none).
    void bindTo(const std::shared_ptr<SimulatedAmplifier>& amplifier);
    // Keeps the last values and shows no amplifier any more.
    void unbind();
    // Applies the values of a record to whatever the instance shows.
    void applyRecord(const DeviceRecord& record);

    // For the objects.
    std::shared_ptr<AmplifierState> state() const;
    // The node of an object this instance made, also when the shown tree has lost it.
    const Node& nodeOf(std::uint16_t index) const { return widest_.load(std::memory_order_acquire)->node(index); }
    OCAModel::OcaStatus writeNumber(std::uint16_t node, double value);
    OCAModel::OcaStatus writeText(std::uint16_t node, const std::string& value);
    OCAModel::OcaStatus writeDeviceName(const std::string& name);
    OCAModel::OcaStatus writePower(std::uint8_t state);
    OCAModel::OcaStatus writeLabel(std::uint16_t node, const std::string& label);
    OCAModel::OcaStatus writeEnabled(std::uint16_t node, bool enabled);
    OCAModel::OcaStatus addSubscription(const OCAModel::OcaEvent& event,
                                        const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                        OCAModel::OcaBlob context);
    OCAModel::OcaStatus removeSubscription(const OCAModel::OcaEvent& event,
                                           const std::weak_ptr<OCAModel::IOcaEventHandler>& handler);
    // Handlers of one event of one object, for delivery.
    std::vector<std::pair<std::weak_ptr<OCAModel::IOcaEventHandler>, OCAModel::OcaBlob>> subscribersOf(
        OCAModel::OcaONo emitter, const OCAModel::OcaEventID& eventID) const;

private:
    struct Subscription {
        OCAModel::OcaEvent event;
        std::weak_ptr<OCAModel::IOcaEventHandler> handler;
        OCAModel::OcaBlob context;
    };

    DeviceInstance(Kind kind, std::string descriptor, const ModelInfo& model, Links links);
    // Makes the objects of `layout` that do not exist yet.
    void buildObjects(const Layout& layout);
    void showState(std::shared_ptr<AmplifierState> state);
    // One write through the objects: `set`, a setter of AmplifierState, on the state shown now; then
    // what it changed is published and the steps it started are scheduled.
    template <typename Set, typename... Args>
    OCAModel::OcaStatus write(Set set, const Args&... args);

    const Kind kind_;
    const std::string descriptor_;
    const ModelInfo& model_;
    const Links links_;

    mutable std::mutex objectsMutex_;
    std::vector<std::unique_ptr<OCAModel::IOcaRoot>> objects_;  // guarded by objectsMutex_; by node, only grows
    std::atomic<const Layout*> widest_{nullptr};              // written under objectsMutex_; the layout objects_ covers

    mutable std::mutex bindingMutex_;
    std::shared_ptr<AmplifierState> state_;           // guarded by bindingMutex_
    std::shared_ptr<SimulatedAmplifier> amplifier_;   // guarded by bindingMutex_; null when none is shown
    std::atomic<DeviceLayer::InstanceState> reported_;
    std::atomic<bool> adopted_{false};

    mutable std::mutex subscriptionsMutex_;
    std::vector<Subscription> subscriptions_;  // guarded by subscriptionsMutex_
    std::atomic<std::size_t> subscriptionCount_{0};
};

}  // namespace VeskExtension
