#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ocp1DeviceInstance.h"
#include "Ocp1DeviceRecord.h"
#include "Ocp1ProxyContext.h"
#include "Ocp1Subscriptions.h"

namespace Ocp1Device {

// DeviceInstance over a device link (bound) or a snapshot of its own (unbound). Proxies are made on
// first use and live as long as the instance, so a reference to one never dangles; one whose number
// comes to name an object of another class (a device replaced) answers BadONo and a new one is made.
//
// Locks, all leaves (nothing is called while one is held): bindingMutex_, objectsMutex_, the
// subscriptions' own. Events reach handlers on the host queue, outside every lock.
class DeviceInstanceImpl final : public DeviceInstance,
                                 public ProxyContext,
                                 public std::enable_shared_from_this<DeviceInstanceImpl> {
public:
    DeviceInstanceImpl(Kind kind, std::string typeId, std::string descriptor, InstanceOptions options);

    // Shows tree (a copy), unbound; a record's tree is what the device must still have once bound.
    void showOwn(std::vector<Ocp1::ObjectInfo> tree, bool expected);

    // IOcaDevice
    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification identification) override;

    // IDeviceInstance
    std::string getDescriptor() override { return descriptor_; }
    void update() override;
    bool matches(Common::IDeviceInstance* other) override;
    void notifyUnmanaged(std::int32_t value) override;
    DeviceLayer::InstanceState getState() override { return reported_.load(); }
    std::vector<std::uint8_t> store() override;
    void recall(const std::vector<std::uint8_t>& data) override;

    // DeviceInstance
    Kind kind() const override { return kind_; }
    const std::string& typeId() const override { return typeId_; }
    void bindTo(std::shared_ptr<Ocp1::DeviceLink> link) override;
    void unbind() override;
    std::shared_ptr<Ocp1::DeviceLink> link() const override;
    void onPropertyChanged(const Ocp1::PropertyChange& change) override;
    void onLinkStateChanged(Ocp1::LinkState state) override;
    DeviceLayer::InstanceState currentState() const override;

    // ProxyContext
    Binding binding() const override;
    const InstanceOptions& options() const override { return options_; }
    void raise(const Ocp1::PropertyChange& change) override;
    OCAModel::OcaStatus addSubscription(const OCAModel::OcaEvent& event,
                                        const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                        OCAModel::OcaBlob context) override;
    OCAModel::OcaStatus removeSubscription(const OCAModel::OcaEvent& event,
                                           const std::weak_ptr<OCAModel::IOcaEventHandler>& handler) override;

private:
    // Reads again, from the device, every value written since its last notification, so that what is
    // stored or compared is the device's and not what it held before the write.
    void refreshStale();
    // The settings the instance shows now.
    std::vector<DeviceRecord::Setting> settings();
    // Writes the settings to the device, all at once against one deadline.
    void recallToDevice(const std::shared_ptr<Ocp1::DeviceLink>& link, const std::vector<DeviceRecord::Setting>& settings);
    void recallToOwn(const Binding& binding, const std::vector<DeviceRecord::Setting>& settings);
    // Whether the link's tree is the one the record knew; true without a record's tree.
    bool treeAsExpected(const Ocp1::DeviceLink& link) const;
    // Hands the change to the handlers subscribed to its emitter's PropertyChanged.
    void deliver(const Ocp1::PropertyChange& change);

    const Kind kind_;
    const std::string typeId_;
    const std::string descriptor_;
    const InstanceOptions options_;

    mutable std::mutex bindingMutex_;
    std::shared_ptr<Ocp1::DeviceLink> link_;  // guarded by bindingMutex_; null while unbound
    // guarded by bindingMutex_: the snapshot shown while unbound, kept while bound to show until the
    // link has fetched its first tree and again if it loses the device before fetching anew
    std::shared_ptr<Ocp1::TreeSnapshot> own_;
    std::vector<Ocp1::ObjectInfo> expectedTree_;  // guarded by bindingMutex_; a record's tree, if any
    std::atomic<bool> treeMatches_{true};         // the link's tree as the record's, when last Online

    std::atomic<DeviceLayer::InstanceState> reported_;

    mutable std::mutex objectsMutex_;
    std::unordered_map<Ocp1::ONo, std::unique_ptr<OCAModel::IOcaRoot>> objects_;  // guarded by objectsMutex_
    std::vector<std::unique_ptr<OCAModel::IOcaRoot>> retired_;  // guarded by objectsMutex_; see above

    Subscriptions subscriptions_;
};

}  // namespace Ocp1Device
