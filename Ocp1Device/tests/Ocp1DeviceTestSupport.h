#pragma once

// Device links on a test io thread with a host queue, instances over them, and the part of the
// extension a test needs: the link's news handed to the instance on the host queue. Also a walk of a
// device's tree through its object model, which serves the simulator's instance (the oracle) and ours
// alike, and an event handler that keeps what reaches it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "FakeOcaObjects.h"
#include "LogTestSupport.h"
#include "OCAModel.h"
#include "Ocp1DeviceInstance.h"
#include "Ocp1DeviceLink.h"
#include "Ocp1HostQueue.h"

namespace Ocp1DeviceTest {

using namespace std::chrono_literals;

// How long a test waits for something that should happen: waiting ends as soon as it does.
inline constexpr std::chrono::milliseconds kPatience{10'000};

// Waits until a condition holds (polling), false after its time-out.
using LogTest::eventually;

// An object of a snapshot built by hand: its class (and the nearest known kind), owner, role, members.
inline Ocp1::ObjectInfo object(Ocp1::ONo ono, Ocp1::ClassID classID, Ocp1::ONo owner, std::string role,
                               std::vector<Ocp1::ONo> members = {})
{
    Ocp1::ObjectInfo info;
    info.ono = ono;
    info.classIdentification = {std::move(classID), 2};
    info.kind = Ocp1::nearestKnownClass(info.classIdentification.classID).kind;
    info.owner = owner;
    info.role = std::move(role);
    info.members = std::move(members);
    return info;
}

// The object with one more property value (and its bounds).
inline Ocp1::ObjectInfo with(Ocp1::ObjectInfo info, Ocp1::PropertyID id, Ocp1::PropertyValue value,
                             std::optional<Ocp1::PropertyValue> minimum = {},
                             std::optional<Ocp1::PropertyValue> maximum = {})
{
    Ocp1::PropertyState state;
    state.value = std::move(value);
    state.minimum = std::move(minimum);
    state.maximum = std::move(maximum);
    info.properties.emplace_back(id, std::move(state));
    return info;
}

// Keeps every property change that reaches it, with its context and thread; throws when told to.
class RecordingHandler final : public KorvoTest::FakeRoot<OCAModel::IOcaEventHandler> {
public:
    struct Received {
        std::shared_ptr<OCAModel::OcaPropertyChangedEventData> data;
        OCAModel::OcaBlob context;
        std::thread::id thread;
    };

    RecordingHandler() : FakeRoot(0, {1, 2, 8}, 1) {}
    OCAModel::OcaStatus GetLabel(std::string& label) override
    {
        label = "recorder";
        return OCAModel::OcaStatusCode::OK;
    }
    OCAModel::OcaStatus SetLabel(std::string) override { return OCAModel::OcaStatusCode::NotImplemented; }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override
    {
        owner = 0;
        return OCAModel::OcaStatusCode::OK;
    }

    void OnEvent(OCAModel::OcaBlob context, std::weak_ptr<OCAModel::OcaEventData> eventData) override
    {
        auto data = std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(eventData.lock());
        EXPECT_TRUE(data) << "a property-changed event without its data";
        {
            std::lock_guard lock(mutex_);
            received_.push_back({std::move(data), std::move(context), std::this_thread::get_id()});
        }
        changed_.notify_all();
        if (throws) throw std::runtime_error("handler failure");
    }

    std::vector<Received> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The first change of `property` of `emitter` that arrives (within kPatience).
    std::optional<Received> waitFor(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property = {})
    {
        std::optional<Received> found;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] {
            for (const auto& r : received_) {
                if (r.data && r.data->EmitterONo == emitter &&
                    (property == OCAModel::OcaPropertyID() || r.data->PropertyID == property)) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::atomic<bool> throws{false};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;  // guarded by mutex_
};

// What the extension does with a link's news, for one instance: on the host queue, hand it over and
// refresh the reported state.
class Relay final : public Ocp1::DeviceLinkListener {
public:
    void attach(const std::shared_ptr<Ocp1Device::DeviceInstance>& instance)
    {
        std::lock_guard lock(mutex_);
        instance_ = instance;
    }

    void onStateChanged(Ocp1::LinkState state) override
    {
        if (auto instance = this->instance()) {
            instance->onLinkStateChanged(state);
            instance->update();
        }
    }
    void onPropertyChanged(const Ocp1::PropertyChange& change) override
    {
        if (auto instance = this->instance()) instance->onPropertyChanged(change);
    }

private:
    std::shared_ptr<Ocp1Device::DeviceInstance> instance() const
    {
        std::lock_guard lock(mutex_);
        return instance_.lock();
    }

    mutable std::mutex mutex_;
    std::weak_ptr<Ocp1Device::DeviceInstance> instance_;  // guarded by mutex_
};

// The io thread and host queue of the driver, with links made on them.
class LinkHarness {
public:
    struct Linked {
        std::shared_ptr<Relay> relay;
        std::shared_ptr<Ocp1::DeviceLink> link;
        std::shared_ptr<Ocp1Device::DeviceInstance> instance;
    };

    LinkHarness() : thread_([this] { io_.run(); }) { options.host = host; }

    ~LinkHarness()
    {
        for (const auto& link : links_) link->stop();
        host->stop();
        work_.reset();
        thread_.join();
    }

    LinkHarness(const LinkHarness&) = delete;
    LinkHarness& operator=(const LinkHarness&) = delete;

    // A link started towards 127.0.0.1:port, its listener the relay.
    Linked link(std::uint16_t port)
    {
        Linked linked;
        linked.relay = std::make_shared<Relay>();
        Ocp1::LinkOptions link;
        link.host = "127.0.0.1";
        link.port = port;
        link.reconnectMin = 50ms;
        link.reconnectMax = 400ms;
        link.post = [queue = std::weak_ptr<Ocp1Device::HostQueue>(host)](std::function<void()> task) {
            if (auto q = queue.lock()) q->post(std::move(task));
        };
        linked.link = Ocp1::DeviceLink::create(io_, link, linked.relay);
        links_.push_back(linked.link);
        linked.link->start();
        return linked;
    }

    // A link Online, and an instance of typeId made for it as the extension would.
    Linked online(std::uint16_t port, const std::string& typeId)
    {
        auto linked = link(port);
        EXPECT_TRUE(eventually([&] { return linked.link->state() == Ocp1::LinkState::Online; }))
            << "the link to port " << port << " never came online";
        if (linked.link->state() != Ocp1::LinkState::Online) return linked;
        linked.instance = Ocp1Device::DeviceInstance::createFor(typeId, linked.link, options);
        linked.relay->attach(linked.instance);
        return linked;
    }

    boost::asio::io_context& io() { return io_; }

    const std::shared_ptr<Ocp1Device::HostQueue> host = Ocp1Device::HostQueue::create("test-host");
    Ocp1Device::InstanceOptions options;

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::shared_ptr<Ocp1::DeviceLink>> links_;
    std::thread thread_;
};

struct Found {
    std::shared_ptr<OCAModel::IOcaRoot> object;
    OCAModel::OcaONo container = 0;
};

inline void collect(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, OCAModel::OcaONo container,
                    std::vector<Found>& out)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    EXPECT_EQ(block.GetMembers(members), OCAModel::OcaStatusCode::OK);
    for (const auto& member : members) {
        auto object = device.GetOcaObject(member).lock();
        if (!object) continue;
        out.push_back({object, container});
        if (auto inner = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object)) {
            collect(device, *inner, member.ONo, out);
        }
    }
}

// The root block, then depth first each member and, for a block, its members; then the managers.
inline std::vector<Found> treeOf(OCAModel::IOcaDevice& device)
{
    std::vector<Found> out;
    auto root = device.GetOcaObject(OCAModel::rootBlockIdentification()).lock();
    out.push_back({root, 0});
    if (auto block = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(root)) collect(device, *block, root->GetObjectNumber(), out);
    for (const auto& manager :
         {OCAModel::deviceManagerIdentification(), OCAModel::firmwareManagerIdentification(),
          OCAModel::subscriptionManagerIdentification(), OCAModel::powerManagerIdentification()}) {
        out.push_back({device.GetOcaObject(manager).lock(), 0});
    }
    return out;
}

// The object with this role, found in the tree through the object model.
template <class Interface = OCAModel::IOcaRoot>
std::shared_ptr<Interface> byRole(OCAModel::IOcaDevice& device, const std::string& role)
{
    for (const auto& found : treeOf(device)) {
        std::string r;
        if (found.object && found.object->GetRole(r) == OCAModel::OcaStatusCode::OK && r == role) {
            auto typed = std::dynamic_pointer_cast<Interface>(found.object);
            EXPECT_TRUE(typed) << role << " is not of the interface asked for";
            return typed;
        }
    }
    ADD_FAILURE() << "no object " << role;
    return nullptr;
}

}  // namespace Ocp1DeviceTest
