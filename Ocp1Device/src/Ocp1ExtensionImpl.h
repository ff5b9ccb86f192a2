#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Ocp1Endpoint.h"
#include "Ocp1Extension.h"
#include "Ocp1HostQueue.h"
#include "Ocp1InstanceFactory.h"
#include "Ocp1ServiceBrowser.h"

namespace Ocp1Device {

class ExtensionImpl final : public Extension, public std::enable_shared_from_this<ExtensionImpl> {
public:
    // A device whose announcement the device layer answers with a project's instance is announced
    // again this many times before it takes that instance over: while a project loads, the device
    // layer hands back the project's instance, and a fresh one lets the device's sync rules apply.
    static constexpr int MaxDeferrals = 50;
    static constexpr auto RetryInterval = std::chrono::milliseconds(100);
    // Online devices not announced (refused, or let go by the device layer) are tried again this often.
    static constexpr auto PassInterval = std::chrono::milliseconds(1000);
    static constexpr auto IoStopPatience = std::chrono::seconds(2);

    ExtensionImpl();
    ~ExtensionImpl() override;

    void applySettings(Settings settings) override;
    Settings settings() const override;
    void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                        const std::vector<std::vector<std::uint8_t>>& records) override;
    void shutdown() override;

private:
    void startThreads();
    void armPass();
    bool post(std::function<void()> task);

    // ---- host queue only
    void reconcile();
    void startEndpoint(const std::string& key, const StaticDevice& where, Endpoint::Source source,
                       const Settings& settings);
    void dropEndpoint(const std::string& key);
    void stopAll();
    void pass();
    void forgetAnnouncements();
    bool current(const std::shared_ptr<Endpoint>& endpoint) const;
    void onStateChanged(const std::shared_ptr<Endpoint>& endpoint, Ocp1::LinkState state);
    void onPropertyChanged(const std::shared_ptr<Endpoint>& endpoint, const Ocp1::PropertyChange& change);
    void onDeviceReplaced(const std::shared_ptr<Endpoint>& endpoint);
    void announce(const std::shared_ptr<Endpoint>& endpoint);
    void retryLater(const std::shared_ptr<Endpoint>& endpoint);
    void invalidate(const std::string& descriptor);
    void updateBrowser(const Settings& settings);

    // Any thread: the model's factory, registered with the device layer when it is new.
    std::shared_ptr<InstanceFactory> factoryFor(Common::IDeviceComponentHost& host, const std::string& typeId);

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread ioThread_;
    std::future<void> ioDone_;
    std::unique_ptr<boost::asio::steady_timer> passTimer_;  // io thread only
    std::shared_ptr<HostQueue> hostQueue_;
    std::atomic<bool> stopping_{false};

    std::mutex lifecycleMutex_;  // serialises restoreDevices and shutdown; taken before mutex_

    mutable std::mutex mutex_;
    Settings settings_;                                                 // guarded by mutex_
    std::weak_ptr<Common::IDeviceComponentHost> host_;                  // guarded by mutex_
    std::map<std::string, std::shared_ptr<InstanceFactory>> factories_;  // guarded by mutex_

    // Host queue only.
    std::optional<Settings> applied_;
    std::map<std::string, std::shared_ptr<Endpoint>> endpoints_;  // by "host:port"
    std::map<std::string, std::shared_ptr<Common::IDeviceInstanceHandle>> handles_;  // by descriptor
    // By "host:port", while DNS-SD lists them, with the number of interfaces they are seen on.
    std::map<std::string, std::pair<StaticDevice, int>> discovered_;
    std::unique_ptr<ServiceBrowser> browser_;
    std::string browsing_;  // the network the browser was started for
};

}  // namespace Ocp1Device
