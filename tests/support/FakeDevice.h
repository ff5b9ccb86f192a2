/*
 * Implements just enough of IDevice for a rendering: a fixed identifier and a list of instance
 * entries, searched by instance pointer. Every other override throws std::logic_error, so a test
 * fails loudly if the code under test calls anything beyond those two methods.
 */
#pragma once

// A device reduced to what renderings ask of it: its identifier and the entries of its instances.
// Everything else is unused and throws.

#include <memory>
#include <stdexcept>
#include <vector>

#include "IDevice.h"

namespace KorvoTest {

// Expands to a method body that throws; it is undefined after the class so it does not reach files
// that include this header.
#define KORVO_UNUSED \
    { throw std::logic_error("not used by this test"); }

class FakeDevice : public Common::IDevice {
public:
    explicit FakeDevice(Common::Identifier id) : id_(id) {}

    // Entries are appended in order and duplicates are kept; the entry's shared_ptr keeps the
    // instance alive as long as this device.
    void addEntry(const std::shared_ptr<Common::IDeviceInstance>& instance, Common::Identifier instanceId,
                  DeviceLayer::InstanceClassification classification)
    {
        DeviceLayer::DeviceInstanceEntry entry;
        entry.instanceId = instanceId;
        entry.classification = classification;
        entry.instance = instance;
        entries_.push_back(entry);
    }

    Common::Identifier getDeviceId() const override { return id_; }
    // Compares raw pointers and returns the first matching entry; an instance never added throws
    // DeviceInstanceNotFoundException.
    DeviceLayer::DeviceInstanceEntry getInstanceOf(const Common::IDeviceInstance* instance) const override
    {
        for (const auto& entry : entries_)
            if (entry.instance.get() == instance) return entry;
        throw DeviceInstanceNotFoundException();
    }

    // Each remaining override has KORVO_UNUSED as its body.
    std::string getTypeId() const override KORVO_UNUSED
    std::shared_ptr<std::recursive_mutex> getLock() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry createInstance(DeviceLayer::InstanceClassification, std::int64_t) override
        KORVO_UNUSED
    DeviceLayer::DeviceState getState() const override KORVO_UNUSED
    void removeInstance(const std::shared_ptr<Common::IDeviceInstance>&) override KORVO_UNUSED
    void removeInstanceById(const Common::Identifier&) override KORVO_UNUSED
    void removeInactiveInstances() override KORVO_UNUSED
    bool hasInstance(const std::shared_ptr<Common::IDeviceInstance>&) const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getInstance(const std::shared_ptr<Common::IDeviceInstance>&) const override
        KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getInstanceById(const Common::Identifier&) const override KORVO_UNUSED
    std::vector<DeviceLayer::DeviceInstanceEntry> getInstancesByClassification(
        DeviceLayer::InstanceClassification) const override KORVO_UNUSED
    std::vector<DeviceLayer::DeviceInstanceEntry> getInstances() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getActiveInstance() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getIncomingInstance() const override KORVO_UNUSED
    void setActiveInstance(const std::shared_ptr<Common::IDeviceInstance>&) override KORVO_UNUSED
    void setActiveInstanceById(const Common::Identifier&) override KORVO_UNUSED
    void reclassifyInstance(const std::shared_ptr<Common::IDeviceInstance>&,
                            DeviceLayer::InstanceClassification) override KORVO_UNUSED
    void reclassifyInstanceById(const Common::Identifier&, DeviceLayer::InstanceClassification) override KORVO_UNUSED
    void updateInstance(const std::shared_ptr<Common::IDeviceInstance>&, bool) override KORVO_UNUSED
    std::vector<std::uint8_t> store() override KORVO_UNUSED
    void recall(const std::vector<std::uint8_t>&) override KORVO_UNUSED

private:
    Common::Identifier id_;
    std::vector<DeviceLayer::DeviceInstanceEntry> entries_;
};

#undef KORVO_UNUSED

}  // namespace KorvoTest
