/*
 * Keeps one OCP.1 link per wanted device address, taken from the static device list and, when
 * enabled, from DNS-SD, and announces each online device to the device layer as an instance. Two
 * threads share the work: the io thread runs the links and timers, and the host queue runs every
 * task that touches endpoints, handles and discovered addresses, so that state needs no lock.
 * Public calls lock mutex_ only to read or write settings, the host and the factories, then post
 * their work to the queue. restoreDevices has to come first, because it starts both threads; a
 * timer then calls pass about once a second to retry online devices that are not yet announced.
 */
#include "Ocp1ExtensionImpl.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ExtensionException.h"
#include "ILockedDeviceInstance.h"
#include "Logger.h"
#include "Ocp1DeviceRecord.h"

namespace Ocp1Device {

namespace {

std::string keyOf(const StaticDevice& device)
{
    const bool v6 = device.host.find(':') != std::string::npos;
    return (v6 ? "[" + device.host + "]" : device.host) + ":" + std::to_string(device.port);
}

// These four settings are fixed into a link when it is created. reconcile drops every endpoint
// when any of them changes, so each one is rebuilt with the new options.
bool sameLinkOptions(const Settings& a, const Settings& b)
{
    return a.heartbeat == b.heartbeat && a.callTimeout == b.callTimeout && a.maxInFlight == b.maxInFlight &&
           a.maxMessageBytes == b.maxMessageBytes;
}

}  // namespace

std::shared_ptr<Extension> Extension::create() { return std::make_shared<ExtensionImpl>(); }

ExtensionImpl::ExtensionImpl() = default;

// shutdown returns early when it has already run or when the threads were never started, so this
// is harmless in both cases.
ExtensionImpl::~ExtensionImpl() { shutdown(); }

void ExtensionImpl::applySettings(Settings settings)
{
    {
        std::lock_guard lock(mutex_);
        if (settings.network != settings_.network) {
            KORVO_LOG(Info) << "Device network: '" << settings.network << "'.";
        }
        settings_ = std::move(settings);
    }
    // Before restoreDevices there is no queue, so post returns false and the settings only wait in
    // settings_; the reconcile that restoreDevices posts picks them up later.
    post([this] { reconcile(); });
}

Settings ExtensionImpl::settings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

void ExtensionImpl::restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> weakHost,
                                   const std::vector<std::vector<std::uint8_t>>& records)
{
    // Holding lifecycleMutex_ keeps this from running at the same time as shutdown, so threads are
    // not started while they are being stopped.
    std::lock_guard lifecycle(lifecycleMutex_);
    auto host = weakHost.lock();
    if (!host) throw Common::ExtensionException("The device layer is not available.");
    if (stopping_) throw Common::ExtensionException("The extension has been shut down.");
    std::vector<std::shared_ptr<InstanceFactory>> known;
    {
        std::lock_guard lock(mutex_);
        host_ = weakHost;
        // The factories are copied out under the lock so that registerFactory on the host runs
        // without mutex_ held.
        for (const auto& [typeId, factory] : factories_) known.push_back(factory);
    }
    // A second call finds hostQueue_ already set and reuses the running threads.
    startThreads();
    // A new device layer knows nothing we announced to another.
    post([this] { forgetAnnouncements(); });
    for (const auto& factory : known) host->registerFactory(factory);

    // A bad record is logged and skipped, and the rest are still restored; the exception at the
    // end is thrown only after every record has been tried.
    std::size_t failed = 0;
    for (const auto& bytes : records) {
        const auto record = DeviceRecord::parse(bytes);
        if (!record) {
            ++failed;
            KORVO_LOG(Error) << "Device record skipped: not a device record of this extension.";
            continue;
        }
        try {
            // Called for its side effect: the model's factory exists and is registered before the
            // announcement, so the device layer can build the instance through it.
            factoryFor(*host, record->typeId);
            std::shared_ptr<Common::IDeviceInstanceHandle> handle;
            {
                // While the scope is alive, createInstance on this thread builds the instance from
                // the record rather than a virtual device.
                InstanceFactory::AnnouncementScope scope(*record);
                handle = host->announceDeviceInstance(record->typeId, record->descriptor);
            }
            if (!handle) throw Common::ExtensionException("The device layer returned no handle.");
            // handles_ belongs to the host queue. The task is queued after forgetAnnouncements, so
            // the handle is stored after that clearing and is not wiped by it.
            post([this, handle, descriptor = record->descriptor] { handles_.emplace(descriptor, handle); });
            KORVO_LOG(Debug) << "Restored device " << record->descriptor << " (" << record->typeId << ").";
            host->invalidateDevice(handle);
        } catch (const std::exception& e) {
            ++failed;
            KORVO_LOG(Error) << "Device record could not be restored: " << e.what();
        }
    }
    post([this] { reconcile(); });
    // Thrown only after reconcile is posted, so the links still start when some records fail.
    if (failed > 0) throw Common::ExtensionException("Some device records could not be restored.");
}

void ExtensionImpl::shutdown()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    // exchange lets only the first call through; stopping_ is set before anything else, so queued
    // tasks and timer handlers that check it do nothing more.
    if (stopping_.exchange(true)) return;
    if (!hostQueue_) return;
    hostQueue_->post([this] { stopAll(); });
    // stop lets the queue run the tasks posted before it, stopAll last among them, and then joins
    // the thread; the links are stopped by the time it returns.
    hostQueue_->stop();
    // The links have been told to stop; once their last handlers ran, io runs out of work.
    boost::asio::post(io_, [this] {
        if (passTimer_) passTimer_->cancel();
    });
    // Without the work guard, io_.run returns once no handlers are left.
    work_.reset();
    // Waits up to IoStopPatience (2 s) for the io thread to run out of work, then forces io_ to
    // stop.
    if (ioDone_.wait_for(IoStopPatience) != std::future_status::ready) {
        KORVO_LOG(Warning) << "OCP.1 io thread still busy at shutdown; stopping it.";
        io_.stop();
    }
    // When shutdown runs on the io thread itself, join would wait on its own thread forever, so
    // the thread is detached instead.
    if (ioThread_.get_id() == std::this_thread::get_id()) {
        ioThread_.detach();
    } else {
        ioThread_.join();
    }
}

void ExtensionImpl::startThreads()
{
    if (hostQueue_) return;
    hostQueue_ = HostQueue::create("ocp1-host");
    work_.emplace(io_.get_executor());
    std::promise<void> done;
    ioDone_ = done.get_future();
    // io_.run is restarted after a handler throws, so one failing handler does not end the thread.
    // The promise is set only when run returns normally, that is once io_ is out of work or
    // stopped.
    ioThread_ = std::thread([this, done = std::move(done)]() mutable {
        for (;;) {
            try {
                io_.run();
                break;
            } catch (const std::exception& e) {
                KORVO_LOG(Error) << "OCP.1 io handler threw: " << e.what();
            }
        }
        done.set_value();
    });
    boost::asio::post(io_, [this] { armPass(); });
}

// io thread only: the timer lives in its handler chain.
void ExtensionImpl::armPass()
{
    if (stopping_) return;
    if (!passTimer_) passTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
    passTimer_->expires_after(PassInterval);
    passTimer_->async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopping_) return;
        post([this] { pass(); });
        armPass();
    });
}

bool ExtensionImpl::post(std::function<void()> task)
{
    // Also false when the queue refuses the task because it is full or stopping.
    if (!hostQueue_) return false;  // before restoreDevices: reconciled when it starts the threads
    return hostQueue_->post(std::move(task));
}

void ExtensionImpl::reconcile()
{
    if (stopping_) return;
    const auto wanted = settings();
    // Compared with the options the current links were built with, not with the previous
    // settings_, so a change that is set and then set back before reconcile runs drops nothing.
    if (applied_ && !sameLinkOptions(*applied_, wanted)) {
        while (!endpoints_.empty()) dropEndpoint(endpoints_.begin()->first);
    }
    applied_ = wanted;

    // Static devices are added first and emplace keeps the first entry for a key, so a statically
    // listed address wins over the same address found by DNS-SD.
    std::map<std::string, std::pair<StaticDevice, Endpoint::Source>> desired;
    // The "offline" network wants no devices at all, so every endpoint is dropped.
    if (wanted.network != "offline") {
        for (const auto& device : wanted.devices) desired.emplace(keyOf(device), std::pair{device, Endpoint::Source::Static});
        if (wanted.dnssd) {
            for (const auto& [key, entry] : discovered_) desired.emplace(key, std::pair{entry.first, Endpoint::Source::DnsSd});
        }
    }
    std::vector<std::string> unwanted;
    for (const auto& [key, endpoint] : endpoints_) {
        auto w = desired.find(key);
        // An endpoint whose source has changed is also dropped; the loop below then starts it
        // again with the new source.
        if (w == desired.end() || w->second.second != endpoint->source()) unwanted.push_back(key);
    }
    for (const auto& key : unwanted) dropEndpoint(key);
    for (const auto& [key, entry] : desired) {
        // startEndpoint may fail and leave the key out of endpoints_, and the next reconcile tries
        // that key again.
        if (!endpoints_.count(key)) startEndpoint(key, entry.first, entry.second, wanted);
    }
    updateBrowser(wanted);
}

void ExtensionImpl::updateBrowser(const Settings& settings)
{
    const bool wanted = settings.dnssd && settings.network != "offline";
    // The browser is restarted when the network changes. discovered_ is cleared because its
    // entries came from the old browser.
    if (browser_ && (!wanted || browsing_ != settings.network)) {
        browser_->stop();
        browser_.reset();
        discovered_.clear();
    }
    if (!wanted || browser_) return;
    browsing_ = settings.network;
    browser_ = makeAvahiBrowser(settings.network == "offline" ? "" : settings.network);
    // The listeners hold only a weak pointer and move their work onto the host queue, because
    // discovered_ and reconcile belong to that thread.
    std::weak_ptr<ExtensionImpl> weak = weak_from_this();
    ServiceBrowser::Listener listener;
    listener.onFound = [weak](const ServiceEndpoint& found) {
        auto self = weak.lock();
        if (!self) return;
        self->post([self, found] {
            StaticDevice device{found.host, found.port};
            auto& entry = self->discovered_[keyOf(device)];
            entry.first = device;
            // Counts each report, so a device seen on two interfaces has a count of 2.
            ++entry.second;
            self->reconcile();
        });
    };
    listener.onLost = [weak](const ServiceEndpoint& lost) {
        auto self = weak.lock();
        if (!self) return;
        self->post([self, lost] {
            // Seen on several interfaces, a device is reported once for each: it goes with the last.
            auto entry = self->discovered_.find(keyOf(StaticDevice{lost.host, lost.port}));
            // The entry goes only when the count reaches 0, so losing one of two interfaces keeps
            // the device.
            if (entry != self->discovered_.end() && --entry->second.second == 0) self->discovered_.erase(entry);
            self->reconcile();
        });
    };
    browser_->start(settings.serviceTypes, std::move(listener));
}

void ExtensionImpl::startEndpoint(const std::string& key, const StaticDevice& where, Endpoint::Source source,
                                  const Settings& settings)
{
    // The handlers hold a weak pointer, so a link that outlives the extension does not keep it
    // alive.
    std::weak_ptr<ExtensionImpl> weak = weak_from_this();
    Endpoint::Handlers handlers;
    handlers.onStateChanged = [weak](const std::shared_ptr<Endpoint>& endpoint, Ocp1::LinkState state) {
        if (auto self = weak.lock()) self->onStateChanged(endpoint, state);
    };
    handlers.onPropertyChanged = [weak](const std::shared_ptr<Endpoint>& endpoint, const Ocp1::PropertyChange& change) {
        if (auto self = weak.lock()) self->onPropertyChanged(endpoint, change);
    };
    handlers.onDeviceReplaced = [weak](const std::shared_ptr<Endpoint>& endpoint) {
        if (auto self = weak.lock()) self->onDeviceReplaced(endpoint);
    };
    auto endpoint = std::make_shared<Endpoint>(key, source, std::move(handlers));

    Ocp1::LinkOptions options;
    options.host = where.host;
    options.port = where.port;
    options.session.heartbeat = settings.heartbeat;
    options.session.maxInFlight = settings.maxInFlight;
    options.session.maxMessageBytes = settings.maxMessageBytes;
    options.fetchTimeout = settings.callTimeout;
    // Link tasks go through a weak queue pointer and are dropped once the queue is gone.
    options.post = [queue = std::weak_ptr<HostQueue>(hostQueue_)](std::function<void()> task) {
        if (auto q = queue.lock()) q->post(std::move(task));
    };
    try {
        endpoint->attach(Ocp1::DeviceLink::create(io_, std::move(options), endpoint));
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "OCP.1 device " << key << " can not be linked: " << e.what();
        return;
    }
    endpoints_[key] = endpoint;
    KORVO_LOG(Info) << "OCP.1 device " << key << (source == Endpoint::Source::DnsSd ? " (DNS-SD)" : "") << " linked.";
    // The link is started only after it is stored, so its first callbacks already pass the
    // current() check.
    endpoint->link()->start();
}

void ExtensionImpl::dropEndpoint(const std::string& keyRef)
{
    // A copy, because the reference may point into the endpoint that the erase below releases.
    const std::string key = keyRef;  // may be the endpoint's own, which erasing releases
    auto it = endpoints_.find(key);
    if (it == endpoints_.end()) return;
    auto endpoint = it->second;
    endpoints_.erase(it);
    endpoint->link()->stop();
    if (auto instance = endpoint->instance.lock()) {
        // The instance is unbound only while it is still bound to this link; it may already have
        // been rebound to another endpoint's link.
        if (instance->link() == endpoint->link()) instance->unbind();
        invalidate(endpoint->announcedAs);
    }
    KORVO_LOG(Info) << "OCP.1 device " << key << " unlinked.";
}

// Called only from the last task of shutdown. Links are stopped and instances unbound, but nothing
// is invalidated on the host.
void ExtensionImpl::stopAll()
{
    if (browser_) browser_->stop();
    browser_.reset();
    for (auto& [key, endpoint] : endpoints_) {
        endpoint->link()->stop();
        if (auto instance = endpoint->instance.lock()) {
            if (instance->link() == endpoint->link()) instance->unbind();
        }
    }
    endpoints_.clear();
    handles_.clear();
    discovered_.clear();
}

// Runs when a device layer is (re)attached: all announcement state is reset, and endpoints that
// are already online are announced to it at once.
void ExtensionImpl::forgetAnnouncements()
{
    handles_.clear();
    for (auto& [key, endpoint] : endpoints_) {
        endpoint->instance.reset();
        endpoint->announcedAs.clear();
        endpoint->deferrals = 0;
        if (endpoint->link()->state() == Ocp1::LinkState::Online) announce(endpoint);
    }
}

void ExtensionImpl::pass()
{
    if (stopping_) return;
    // Endpoints are collected before any are announced, because announce can drop entries from
    // endpoints_. current() then skips one that an earlier announce in the same pass has dropped.
    std::vector<std::shared_ptr<Endpoint>> due;
    for (const auto& [key, endpoint] : endpoints_) {
        if (endpoint->link()->state() == Ocp1::LinkState::Online && endpoint->instance.expired() &&
            endpoint->deferrals == 0) {
            due.push_back(endpoint);
        }
    }
    for (const auto& endpoint : due) {
        if (current(endpoint)) announce(endpoint);
    }
}

// A new endpoint under the same key is a different object, so callbacks from a dropped endpoint
// fail this pointer comparison and are ignored.
bool ExtensionImpl::current(const std::shared_ptr<Endpoint>& endpoint) const
{
    auto it = endpoints_.find(endpoint->key());
    return it != endpoints_.end() && it->second == endpoint;
}

void ExtensionImpl::onStateChanged(const std::shared_ptr<Endpoint>& endpoint, Ocp1::LinkState state)
{
    if (stopping_ || !current(endpoint)) return;
    if (state == Ocp1::LinkState::Online) {
        announce(endpoint);
        return;
    }
    if (auto instance = endpoint->instance.lock()) {
        instance->onLinkStateChanged(state);
        // Any state other than Online is passed to the instance, and the host is asked to refresh
        // the device.
        invalidate(endpoint->announcedAs);
    }
}

void ExtensionImpl::onPropertyChanged(const std::shared_ptr<Endpoint>& endpoint, const Ocp1::PropertyChange& change)
{
    if (stopping_ || !current(endpoint)) return;
    if (auto instance = endpoint->instance.lock()) instance->onPropertyChanged(change);
}

void ExtensionImpl::onDeviceReplaced(const std::shared_ptr<Endpoint>& endpoint)
{
    if (stopping_ || !current(endpoint)) return;
    // Another device answers at the address: the previous one's instance keeps what it knew.
    if (auto instance = endpoint->instance.lock()) {
        if (instance->link() == endpoint->link()) instance->unbind();
        invalidate(endpoint->announcedAs);
    }
    // With the instance and descriptor cleared, the next pass announces the new device afresh.
    endpoint->instance.reset();
    endpoint->announcedAs.clear();
    endpoint->deferrals = 0;
}

void ExtensionImpl::announce(const std::shared_ptr<Endpoint>& endpoint)
{
    std::shared_ptr<Common::IDeviceComponentHost> host;
    {
        std::lock_guard lock(mutex_);
        host = host_.lock();
    }
    const auto identity = endpoint->link()->identity();
    // Without a host or a known identity nothing happens; the next pass tries again.
    if (!host || !identity) return;
    const auto& descriptor = identity->descriptor;
    const auto& typeId = identity->model.name;

    // One link per device: a statically listed endpoint wins over one DNS-SD found, otherwise the first.
    for (const auto& [key, other] : endpoints_) {
        // Only endpoints that hold a live instance for the same descriptor count as duplicates, so
        // one whose announcement failed does not block this one.
        if (other == endpoint || other->announcedAs != descriptor || other->instance.expired()) continue;
        if (other->source() == Endpoint::Source::DnsSd && endpoint->source() == Endpoint::Source::Static) {
            // The DNS-SD endpoint is removed from discovered_ as well, or reconcile would add it
            // back; the static endpoint then goes on to be announced.
            discovered_.erase(other->key());
            dropEndpoint(other->key());
            break;
        }
        // When the losing endpoint came from DNS-SD, its discovered entry goes too, so reconcile
        // does not link it again.
        if (endpoint->source() == Endpoint::Source::DnsSd) discovered_.erase(endpoint->key());
        KORVO_LOG(Warning) << "OCP.1 device " << descriptor << " answers at " << endpoint->key() << " and at "
                           << other->key() << "; it is shown through " << other->key() << ".";
        dropEndpoint(endpoint->key());
        return;
    }

    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
    std::shared_ptr<DeviceInstance> instance;
    try {
        auto factory = factoryFor(*host, typeId);
        // The first device of a model gives its tree to the model's virtual devices: copying a whole
        // tree at every announcement of a large fleet would be work for nothing.
        if (!factory->hasTemplate()) factory->setTemplate(endpoint->link()->snapshot()->objects());
        {
            InstanceFactory::AnnouncementScope scope(endpoint->link());
            handle = host->announceDeviceInstance(typeId, descriptor);
            // created() is null when the device layer handed back an instance it already had
            // without calling the factory.
            instance = scope.created();
        }
        if (!handle) throw Common::ExtensionException("The device layer returned no handle.");
        if (!instance) {
            std::shared_ptr<DeviceInstance> existing;
            {
                auto locked = handle->lock();
                existing = std::dynamic_pointer_cast<DeviceInstance>(locked->getInstance());
            }
            if (!existing) throw Common::ExtensionException("The device layer returned a foreign instance.");
            // An instance this device had before (it went away and came back) is taken over at once; a
            // project's is waited past for a while.
            if (existing->link() != endpoint->link() && existing->kind() != DeviceInstance::Kind::Live &&
                endpoint->deferrals < MaxDeferrals) {
                ++endpoint->deferrals;
                retryLater(endpoint);
                return;
            }
            if (existing->link() != endpoint->link()) existing->bindTo(endpoint->link());
            instance = existing;
        }
    } catch (const std::exception& e) {
        // Tried again on the next pass; told once per endpoint.
        if (endpoint->announcedAs != descriptor) {
            KORVO_LOG(Error) << "Announcing " << descriptor << " (" << endpoint->key() << ") failed: " << e.what();
        }
        endpoint->announcedAs = descriptor;
        endpoint->deferrals = 0;
        return;
    }
    endpoint->deferrals = 0;
    endpoint->instance = instance;
    endpoint->announcedAs = descriptor;
    handles_[descriptor] = handle;
    // The instance learns the link's current state straight away, because no state change may come
    // for a link that is already online.
    instance->onLinkStateChanged(endpoint->link()->state());
    KORVO_LOG(Debug) << "Announced " << typeId << " " << descriptor << " (" << endpoint->key() << ").";
    host->invalidateDevice(handle);
}

void ExtensionImpl::retryLater(const std::shared_ptr<Endpoint>& endpoint)
{
    boost::asio::post(io_, [this, weak = std::weak_ptr<Endpoint>(endpoint)] {
        // The timer is captured by its own handler, which keeps it alive until the wait ends.
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, RetryInterval);
        timer->async_wait([this, weak, timer](const boost::system::error_code& ec) {
            if (ec || stopping_) return;
            post([this, weak] {
                auto endpoint = weak.lock();
                // The conditions are checked again because the endpoint may have been dropped,
                // announced or taken offline during the wait.
                if (endpoint && current(endpoint) && endpoint->instance.expired() &&
                    endpoint->link()->state() == Ocp1::LinkState::Online) {
                    announce(endpoint);
                }
            });
        });
    });
}

void ExtensionImpl::invalidate(const std::string& descriptor)
{
    auto it = handles_.find(descriptor);
    // Only descriptors that have a stored handle can be invalidated; others are ignored.
    if (it == handles_.end()) return;
    std::shared_ptr<Common::IDeviceComponentHost> host;
    {
        std::lock_guard lock(mutex_);
        host = host_.lock();
    }
    if (host) host->invalidateDevice(it->second);
}

std::shared_ptr<InstanceFactory> ExtensionImpl::factoryFor(Common::IDeviceComponentHost& host, const std::string& typeId)
{
    std::shared_ptr<InstanceFactory> factory;
    {
        std::lock_guard lock(mutex_);
        // One factory per typeId, created under mutex_ with the callTimeout and readTtl in force
        // at that moment; later changes to those settings do not reach existing factories.
        auto& slot = factories_[typeId];
        if (slot) return slot;
        InstanceOptions options;
        options.host = hostQueue_;
        options.callTimeout = settings_.callTimeout;
        options.readTtl = settings_.readTtl;
        slot = std::make_shared<InstanceFactory>(typeId, options);
        factory = slot;
    }
    // Registered outside the lock and only when the factory is new.
    host.registerFactory(factory);
    return factory;
}

}  // namespace Ocp1Device
