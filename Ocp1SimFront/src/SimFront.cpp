/*
 * Builds the front around the extension and a FrontHost. For each device the host reports, it
 * keeps an Entry whose DeviceListener port comes from the device's announcement index. When a
 * device's current instance comes Online, a ServedDevice is made for it and the listener opens;
 * when it leaves Online, the listener closes. The listener reports its bound port through
 * onOpened, which passes each new port to options_.onListening. stop shuts down the extension
 * first, then the listeners, then lets the io thread and the command pool drain.
 */
#include "SimFront.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "DeviceListener.h"
#include "FrontHost.h"
#include "IOcaDeviceManager.h"
#include "Logger.h"
#include "OcaKnownObjects.h"
#include "ServedDevice.h"
#include "VeskExtension.h"

namespace Ocp1SimFront {

std::string manifestLine(const DeviceEndpoint& endpoint)
{
    // ordered_json keeps insertion order, so keys come out as serial, model, port, descriptor;
    // dump() without indent gives a single line.
    nlohmann::ordered_json line;
    line["serial"] = endpoint.serial;
    line["model"] = endpoint.model;
    line["port"] = endpoint.port;
    line["descriptor"] = endpoint.descriptor;
    return line.dump();
}

namespace {

using DeviceLayer::InstanceState;

// Threads: the io thread (listeners, connections, timers), the command threads (one device's
// commands at a time each), and the extension's own (announcements and invalidations arrive on its
// world thread, events on its event thread).
//
// Lock order: a device's lock, then mutex_; mutex_ is never held while calling the extension, a
// listener or the device.
class FrontImpl final : public SimFront {
public:
    // The pool gets at least one thread even when commandThreads is 0. ioThread_ is declared last,
    // so io_ and work_ exist before io_.run() starts, and work_ keeps run() from returning while
    // it has nothing to do.
    explicit FrontImpl(FrontOptions options)
        : options_(std::move(options)),
          commands_(std::max<std::size_t>(options_.commandThreads, 1)),
          ioThread_([this] { io_.run(); })
    {
    }

    ~FrontImpl() override { stop(); }

    void begin(const std::vector<std::uint8_t>& settings)
    {
        // Settings are restored before host_ exists; restoreDevices then announces into host_,
        // whose invalidations reach onChanged.
        extension_ = VeskExtension::Instance();
        extension_->restoreSettings(settings);
        host_ = std::make_shared<FrontHost>(
            [this](const FrontHost::Device& device, InstanceState state) { onChanged(device, state); });
        extension_->restoreDevices(host_, {});
    }

    void stop() override
    {
        // Entries are copied under mutex_ so the listeners can be closed without holding it, as
        // the lock order requires.
        std::map<std::string, Entry> entries;
        {
            std::lock_guard lock(mutex_);
            // A second call returns at once, so the destructor's call after an explicit stop does
            // nothing.
            if (stopped_) return;
            stopped_ = true;
            entries = entries_;
        }
        // First the extension: no announcement, invalidation or event comes after this.
        if (extension_) extension_->shutdown();
        for (auto& [descriptor, entry] : entries) entry.listener->close();
        // Closed listeners and connections leave the io context without work.
        work_.reset();
        if (ioThread_.joinable()) ioThread_.join();
        // Waits until the commands already queued on the strands have run.
        commands_.join();
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    Common::IExtension& extension() override { return *extension_; }

    std::vector<DeviceEndpoint> endpoints() const override
    {
        std::vector<std::pair<std::size_t, DeviceEndpoint>> listening;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [descriptor, entry] : entries_) {
                // Only open entries whose listener has a bound port are listed; the port is filled
                // from the listener, not from identity.
                if (const auto port = entry.listener->port(); port && entry.open) {
                    DeviceEndpoint endpoint = entry.identity;
                    endpoint.port = *port;
                    listening.emplace_back(entry.index, std::move(endpoint));
                }
            }
        }
        // Sorting by index gives the order of first announcement, not the map's descriptor order:
        // descriptors b at index 0 and a at index 1 come out b, a.
        std::sort(listening.begin(), listening.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<DeviceEndpoint> result;
        for (auto& [index, endpoint] : listening) result.push_back(std::move(endpoint));
        return result;
    }

    std::optional<std::uint16_t> portOf(const std::string& descriptor) const override
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(descriptor);
        if (found == entries_.end() || !found->second.open) return std::nullopt;
        return found->second.listener->port();
    }

    std::shared_ptr<Common::IDeviceInstance> instance(const std::string& descriptor) const override
    {
        // Null before begin has made host_, and for a descriptor never announced.
        return host_ ? host_->device(descriptor).instance : nullptr;
    }

private:
    struct Entry {
        std::size_t index = 0;
        std::shared_ptr<DeviceListener> listener;
        std::shared_ptr<ServedDevice> served;  // while open
        bool open = false;
        DeviceEndpoint identity;               // of the instance served; its port is not kept here
        std::uint16_t reportedPort = 0;        // the port onListening was last told
    };

    // On the extension's world thread, one call at a time.
    void onChanged(const FrontHost::Device& device, InstanceState state)
    {
        // identify takes the device's lock, so it runs before mutex_ is taken: device lock, then
        // mutex_, never the reverse.
        const bool online = state == InstanceState::Online;
        const DeviceEndpoint identity = online ? identify(device) : DeviceEndpoint{};
        std::shared_ptr<DeviceListener> listener;
        std::shared_ptr<ServedDevice> serve;
        {
            std::lock_guard lock(mutex_);
            // After stop, no entry or listener is created.
            if (stopped_) return;
            Entry& entry = entries_[device.descriptor];
            // One listener per descriptor, made on its first report whatever the state, and reused
            // for later online periods.
            if (!entry.listener) {
                entry.index = device.index;
                entry.listener = std::make_shared<DeviceListener>(io_, portFor(device.index));
            }
            // A new ServedDevice only when the entry is closed or serves another instance; a
            // repeated Online for the same instance leaves the running one in place. When closed,
            // served is null, but the short circuit never reaches it.
            if (online && (!entry.open || entry.served->instance() != device.instance)) {
                entry.served = std::make_shared<ServedDevice>(device.instance, device.lock, commands_.get_executor(),
                                                              [extension = extension_] {
                                                                  VeskExtension::flushEvents(*extension);
                                                              });
                entry.open = true;
                entry.identity = identity;
                serve = entry.served;
                listener = entry.listener;
            } else if (!online && entry.open) {
                entry.open = false;
                entry.served.reset();
                listener = entry.listener;
            }
        }
        // Opening and closing happen outside mutex_, as the lock order requires.
        if (serve) {
            KORVO_LOG(Info) << "OCP.1 front: " << device.descriptor << " online.";
            listener->open(serve, [this, descriptor = device.descriptor](std::uint16_t port) {
                onOpened(descriptor, port);
            });
        } else if (listener) {
            KORVO_LOG(Info) << "OCP.1 front: " << device.descriptor << " no longer online, its listener closes.";
            listener->close();
        }
    }

    // On the io thread.
    void onOpened(const std::string& descriptor, std::uint16_t port)
    {
        std::optional<DeviceEndpoint> report;
        {
            std::lock_guard lock(mutex_);
            const auto found = entries_.find(descriptor);
            if (found == entries_.end()) return;
            Entry& entry = found->second;
            // Only a port that differs from the last one reported is passed on; reopening on the
            // same fixed port prints no second line.
            if (entry.reportedPort != port) {
                entry.reportedPort = port;
                report = entry.identity;
                report->port = port;
            }
        }
        if (report && options_.onListening) options_.onListening(*report);
    }

    std::uint16_t portFor(std::size_t index) const
    {
        // 0 leaves the choice to the system. With basePort 65534 and index 2 the sum is 65536,
        // past 0xFFFF, so that device also gets a system-chosen port.
        if (options_.basePort == 0) return 0;
        const std::size_t port = options_.basePort + index;
        return port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
    }

    static DeviceEndpoint identify(const FrontHost::Device& device)
    {
        DeviceEndpoint endpoint;
        endpoint.descriptor = device.descriptor;
        // Held while querying the device manager, as around every instance call.
        std::lock_guard lock(*device.lock);
        try {
            auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
                device.instance->GetOcaObject(OCAModel::deviceManagerIdentification()).lock());
            // Without a device manager, or when the object is not found, serial and model stay
            // empty; the descriptor is set regardless.
            if (!manager) return endpoint;
            manager->GetSerialNumber(endpoint.serial);
            OCAModel::OcaModelDescription description;
            // The model is set only on an ok status; the status of the serial query is not
            // checked.
            if (OCAModel::isOk(manager->GetModelDescription(description))) endpoint.model = description.Name;
        } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        }
        return endpoint;
    }

    // Destroyed in reverse: the listeners before the io context their sockets belong to.
    const FrontOptions options_;
    std::shared_ptr<Common::IExtension> extension_;
    std::shared_ptr<FrontHost> host_;
    boost::asio::io_context io_;
    // Initialised from io_, which is declared before it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    boost::asio::thread_pool commands_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // guarded by mutex_, by descriptor
    bool stopped_ = false;                  // guarded by mutex_

    // Declared last, so it starts after every other member exists; stop, reached from the
    // destructor, joins it before those members go.
    std::thread ioThread_;
};

}  // namespace

std::unique_ptr<SimFront> SimFront::start(const std::vector<std::uint8_t>& settings, FrontOptions options)
{
    // If begin throws, the unique_ptr destroys the front and its destructor runs stop.
    auto front = std::make_unique<FrontImpl>(std::move(options));
    front->begin(settings);
    return front;
}

}  // namespace Ocp1SimFront
