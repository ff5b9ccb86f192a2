/*
 * Stands in for the device layer an extension talks to. Factories are looked up by type id.
 * announceDeviceInstance keeps one Device per descriptor, with a shared recursive lock and a list
 * of instances. It reuses the newest instance or creates one, and returns a Handle that holds the
 * instance weakly. invalidateDevice runs the instance's update at once under that lock. Each call
 * is recorded under mutex_ and wakes waitFor, which tests use to wait for the extension's
 * background work.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDeviceComponentHost.h"
#include "IDeviceInstanceFactoryRegistry.h"
#include "ILockedDeviceInstance.h"

// Records what the extension asks of the device layer and plays a simple device layer: one device
// per descriptor, announcements answered with the device's instance (or, like a managed device
// outside a project load, with a new one), and updates run at once on invalidation.
class FakeDeviceComponentHost : public Common::IDeviceComponentHost {
public:
    struct Announcement {
        std::string typeId;
        std::string descriptor;
        std::shared_ptr<Common::IDeviceInstance> instance;
    };

    class Handle : public Common::IDeviceInstanceHandle {
    public:
        // All handles for one descriptor share the device's lock; the instance is held weakly, so
        // the host's Device list decides how long it lives.
        Handle(std::shared_ptr<std::recursive_mutex> lock, std::weak_ptr<Common::IDeviceInstance> instance)
            : lock_(std::move(lock)), instance_(std::move(instance))
        {
        }
        std::shared_ptr<Common::ILockedDeviceInstance> lock() override
        {
            auto instance = instance_.lock();
            // An expired instance, e.g. after forget, makes lock() throw instead of returning an
            // empty lock.
            if (!instance) throw NoDeviceInstanceException();
            return std::make_shared<Locked>(lock_, std::move(instance));
        }
        bool equals(const std::shared_ptr<Common::IDeviceInstanceHandle>& other) override
        {
            auto* handle = dynamic_cast<Handle*>(other.get());
            // False when other is not this Handle class or this instance is gone; otherwise both
            // must point to the same instance.
            return handle != nullptr && !instance_.expired() && handle->instance_.lock() == instance_.lock();
        }

    private:
        struct Locked : Common::ILockedDeviceInstance {
            // Member order matters: mutex_ is set before guard_ locks it, and on destruction
            // guard_ unlocks before mutex_ drops its share. The lock is held for this object's
            // whole lifetime.
            Locked(std::shared_ptr<std::recursive_mutex> mutex, std::shared_ptr<Common::IDeviceInstance> instance)
                : mutex_(std::move(mutex)), guard_(*mutex_), instance_(std::move(instance))
            {
            }
            std::shared_ptr<Common::IDeviceInstance> getInstance() override { return instance_; }
            std::shared_ptr<std::recursive_mutex> mutex_;
            std::unique_lock<std::recursive_mutex> guard_;
            std::shared_ptr<Common::IDeviceInstance> instance_;
        };
        std::shared_ptr<std::recursive_mutex> lock_;
        std::weak_ptr<Common::IDeviceInstance> instance_;
    };

    // When true, announcing a known descriptor makes a new instance (an incoming one).
    std::atomic<bool> newInstanceForKnown{false};
    // This many announcements fail before they reach the factory.
    std::atomic<int> failAnnouncements{0};

    std::shared_ptr<Common::IDeviceInstanceHandle> announceDeviceInstance(const std::string& typeId,
                                                                          const std::string& descriptor) override
    {
        // A budget of failures: with failAnnouncements at 2, the first two calls see 2 and 1 and
        // throw, and the third sees 0 and proceeds; the counter keeps falling, so later calls
        // pass.
        if (failAnnouncements.fetch_sub(1) > 0) throw std::runtime_error("announcement refused");
        std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory;
        std::shared_ptr<Common::IDeviceInstance> instance;
        std::shared_ptr<std::recursive_mutex> deviceLock;
        {
            std::lock_guard lock(mutex_);
            auto f = factories_.find(typeId);
            // An unknown type id throws before any device entry is made.
            if (f == factories_.end()) {
                throw DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException(typeId);
            }
            factory = f->second;
            // operator[] creates the device on its first announcement, with a lock it keeps until
            // forget.
            auto& device = devices_[descriptor];
            if (!device.lock) device.lock = std::make_shared<std::recursive_mutex>();
            deviceLock = device.lock;
            // The newest instance is reused unless newInstanceForKnown asks for an incoming one.
            if (!device.instances.empty() && !newInstanceForKnown) instance = device.instances.back();
        }
        if (!instance) {
            // createInstance runs without mutex_, so a factory hook may call back into this host.
            instance = factory->createInstance();
            std::lock_guard lock(mutex_);
            devices_[descriptor].instances.push_back(instance);
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded in call order, only for announcements that succeed.
            announcements_.push_back({typeId, descriptor, instance});
        }
        changed_.notify_all();
        return std::make_shared<Handle>(deviceLock, instance);
    }

    void registerFactory(std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory) override
    {
        std::lock_guard lock(mutex_);
        // A second factory for the same type id replaces the first; announced devices keep their
        // instances.
        factories_[factory->getTypeId()] = std::move(factory);
    }

    void unregisterFactory(const std::string& typeId) override
    {
        std::lock_guard lock(mutex_);
        // Existing devices stay; only new announcements of this type fail.
        factories_.erase(typeId);
    }

    void invalidateDevice(std::weak_ptr<Common::IDeviceInstanceHandle> handle) override
    {
        // An expired handle or instance skips the update but is still counted; any other exception
        // from update propagates, and that invalidation is not counted.
        if (auto h = handle.lock()) {
            try {
                auto locked = h->lock();
                // update runs on the caller's thread with the device lock held; the lock is
                // recursive, so the same thread may take it again.
                locked->getInstance()->update();
            } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
            }
        }
        {
            std::lock_guard lock(mutex_);
            ++invalidations_;
        }
        changed_.notify_all();
    }

    std::vector<Announcement> announcements() const
    {
        // Accessors return copies taken under mutex_.
        std::lock_guard lock(mutex_);
        return announcements_;
    }
    std::size_t invalidations() const
    {
        std::lock_guard lock(mutex_);
        return invalidations_;
    }
    std::map<std::string, std::shared_ptr<DeviceLayer::IDeviceInstanceFactory>> factories() const
    {
        std::lock_guard lock(mutex_);
        return factories_;
    }
    // The newest instance of the device with this descriptor.
    std::shared_ptr<Common::IDeviceInstance> instance(const std::string& descriptor) const
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(descriptor);
        return it == devices_.end() || it->second.instances.empty() ? nullptr : it->second.instances.back();
    }
    std::size_t instanceCount(const std::string& descriptor) const
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(descriptor);
        return it == devices_.end() ? 0 : it->second.instances.size();
    }
    // Drops every instance of the device, as a device layer does when it forgets a device.
    void forget(const std::string& descriptor)
    {
        std::lock_guard lock(mutex_);
        // Handles hold instances weakly, so unless a test keeps a reference, the instances die
        // here and their handles throw on lock(). The next announcement starts a fresh device with
        // a new lock.
        devices_.erase(descriptor);
    }

    // Waits until `done` holds (checked after every host call) or the time is up.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // waitMutex_ is used only here, so the 5 ms timed wait also catches notifications sent
        // before this thread began waiting; done() runs without mutex_ held and may call the
        // accessors.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(waitMutex_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    struct Device {
        std::shared_ptr<std::recursive_mutex> lock;
        std::vector<std::shared_ptr<Common::IDeviceInstance>> instances;
    };

    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<DeviceLayer::IDeviceInstanceFactory>> factories_;  // guarded by mutex_
    std::map<std::string, Device> devices_;                                                 // guarded by mutex_
    std::vector<Announcement> announcements_;                                               // guarded by mutex_
    std::size_t invalidations_ = 0;                                                         // guarded by mutex_
    std::mutex waitMutex_;
    std::condition_variable changed_;
};
