#include "Ocp1ServiceBrowser.h"

#include <atomic>
#include <compare>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "Logger.h"

namespace Ocp1Device {

namespace {

// The browser whose listener runs on this thread, to refuse a stop() that would wait for itself.
thread_local const ServiceBrowser* browserCallingBack = nullptr;

// "" when text is not a numeric IPv4 or IPv6 address; otherwise its canonical form, which is how
// getifaddrs' addresses are compared with it.
std::string canonicalAddress(const std::string& text)
{
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out)) return out;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out)) return out;
    return {};
}

// The interface's numeric addresses, IPv4 first. Read afresh each time: addresses come and go.
std::vector<std::string> addressesOfInterface(AvahiIfIndex index)
{
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (index < 0 || getifaddrs(&list) != 0) return v4;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !ifa->ifa_name || if_nametoindex(ifa->ifa_name) != static_cast<unsigned>(index)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (ifa->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4.emplace_back(text);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
            if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) v6.emplace_back(text);
        }
    }
    freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

AvahiIfIndex interfaceWithAddress(const std::string& address)
{
    AvahiIfIndex found = AVAHI_IF_UNSPEC;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* ifa = list; ifa && found == AVAHI_IF_UNSPEC; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !ifa->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (ifa->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, text, sizeof text);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr, text, sizeof text);
        }
        if (address == text) {
            if (const unsigned index = if_nametoindex(ifa->ifa_name); index != 0) found = static_cast<AvahiIfIndex>(index);
        }
    }
    freeifaddrs(list);
    return found;
}

class AvahiBrowser final : public ServiceBrowser {
public:
    explicit AvahiBrowser(std::string interfaceAddress) : interfaceAddress_(std::move(interfaceAddress)) {}
    ~AvahiBrowser() override { stop(); }

    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(std::vector<std::string> serviceTypes, Listener listener) override
    {
        refuseOnCallbackThread();  // before the lock, which the owner may hold while it stops
        std::lock_guard lock(controlMutex_);
        stopLocked();
        types_ = std::move(serviceTypes);
        listener_ = std::move(listener);

        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            warnOnce("OCP.1 browser: avahi-daemon not used, its event loop could not be made");
            stopLocked();
            return;
        }
        // NO_FAIL: with D-Bus up but no avahi-daemon yet, the client waits for it (CONNECTING)
        // instead of failing. Without D-Bus there is nothing to wait on and this fails.
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiBrowser::onClientState,
                                   this, &error);
        if (!client_) {
            warnOnce(std::string("OCP.1 browser: avahi-daemon cannot be reached (") + avahi_strerror(error) +
                     "); DNS-SD browsing is off");
            stopLocked();
            return;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            warnOnce("OCP.1 browser: avahi-daemon not used, its event loop did not start");
            stopLocked();
        }
    }

    void stop() override
    {
        refuseOnCallbackThread();
        std::lock_guard lock(controlMutex_);
        stopLocked();
    }

private:
    struct ServiceKey {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
        auto operator<=>(const ServiceKey&) const = default;
    };
    struct Service {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<ServiceEndpoint> endpoint;  // as last reported found
    };

    void refuseOnCallbackThread() const
    {
        if (browserCallingBack == this)
            throw std::logic_error("Ocp1Device::ServiceBrowser: start() or stop() from its own callback would wait for itself");
    }

    void stopLocked()
    {
        if (poll_) avahi_threaded_poll_stop(poll_);  // joins the thread (a no-op when it never ran)
        // The thread is gone: nothing else touches what follows. The client frees its browsers
        // and resolvers, and must go before the poll its D-Bus watches live on.
        browsing_ = false;
        browsers_.clear();
        services_.clear();
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_threaded_poll_free(poll_);  // frees a pending reconnect timeout with it
        client_ = nullptr;
        poll_ = nullptr;
        types_.clear();
        listener_ = {};
    }

    void warnOnce(const std::string& message)
    {
        if (!warned_.exchange(true)) {
            KORVO_LOG(Warning) << message;
        }
    }

    // Everything below runs on the poll thread, or inside start() before that thread exists.

    static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // Host name states of the daemon; browsing works in each. Also called from inside
            // avahi_client_new, before client_ is set: hence the client argument.
            if (!self->browsing_) self->browseAll(client);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->warnOnce("OCP.1 browser: avahi-daemon is not running; DNS-SD browsing waits for it");
            break;
        case AVAHI_CLIENT_FAILURE: self->onClientFailure(client); break;
        }
    }

    void browseAll(AvahiClient* client)
    {
        browsing_ = true;
        // Asking on the one interface keeps the queries off the other networks. When no interface
        // has the address yet, browse everywhere and let onBrowse keep to it once one does.
        const AvahiIfIndex interface = interfaceAddress_.empty() ? AVAHI_IF_UNSPEC : interfaceWithAddress(interfaceAddress_);
        for (const auto& type : types_) {
            // IPv4 only: one report per device and interface, and an address a connect can use as is.
            auto* browser = avahi_service_browser_new(client, interface, AVAHI_PROTO_INET, type.c_str(), nullptr,
                                                      AvahiLookupFlags{}, &AvahiBrowser::onBrowse, this);
            if (browser) {
                browsers_.emplace_back(browser, type);
            } else {
                KORVO_LOG(Warning) << "OCP.1 browser: cannot browse for " << type << ": "
                                   << avahi_strerror(avahi_client_errno(client));
            }
        }
    }

    void onClientFailure(AvahiClient* client)
    {
        const int error = avahi_client_errno(client);
        // The daemon (or D-Bus) went away: what it found is no longer known. Its browsers and
        // resolvers are dead; the client frees them when it goes.
        browsing_ = false;
        browsers_.clear();
        for (auto& [key, service] : services_) {
            if (service.endpoint) report(listener_.onLost, *service.endpoint);
        }
        services_.clear();
        KORVO_LOG(Info) << "OCP.1 browser: lost avahi-daemon (" << avahi_strerror(error) << ")";
        // A client in failure is done for; a new one waits for the daemon to come back. Not from
        // here: the old one is still on the stack.
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval now{};
        api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiBrowser::onReconnect, this);
    }

    static void onReconnect(AvahiTimeout* timeout, void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll_);
        api->timeout_free(timeout);
        if (self->client_) avahi_client_free(self->client_);
        int error = 0;
        self->client_ = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &AvahiBrowser::onClientState, self, &error);
        if (!self->client_) {
            self->warnOnce(std::string("OCP.1 browser: avahi-daemon cannot be reached (") + avahi_strerror(error) +
                           "); DNS-SD browsing is off");
        }
    }

    bool keepsToInterface(AvahiIfIndex interface) const
    {
        if (interfaceAddress_.empty()) return true;
        for (const auto& address : addressesOfInterface(interface)) {
            if (address == interfaceAddress_) return true;
        }
        return false;
    }

    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            if (!self->keepsToInterface(interface)) return;
            ServiceKey key{interface, protocol, name, type, domain};
            if (self->services_.contains(key)) return;
            // The resolver stays open: it reports again when the address or port changes.
            auto* resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol,
                                                        name, type, domain, AVAHI_PROTO_INET, AvahiLookupFlags{},
                                                        &AvahiBrowser::onResolve, self);
            if (!resolver) {
                KORVO_LOG(Warning) << "OCP.1 browser: cannot resolve \"" << name << "\": "
                                   << avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser)));
                return;
            }
            self->services_.emplace(std::move(key), Service{resolver, std::nullopt});
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const auto it = self->services_.find(ServiceKey{interface, protocol, name, type, domain});
            if (it == self->services_.end()) return;
            Service gone = std::move(it->second);
            self->services_.erase(it);
            avahi_service_resolver_free(gone.resolver);
            if (gone.endpoint) self->report(self->listener_.onLost, *gone.endpoint);
            break;
        }
        case AVAHI_BROWSER_FAILURE: {
            std::string what = "?";
            for (const auto& [b, t] : self->browsers_) {
                if (b == browser) what = t;
            }
            KORVO_LOG(Warning) << "OCP.1 browser: browsing for " << what << " failed: "
                               << avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser)));
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
        }
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                          const AvahiAddress* address, std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                          void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        Service* service = nullptr;
        for (auto& [key, s] : self->services_) {
            if (s.resolver == resolver) service = &s;
        }
        if (!service) return;

        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // The records are gone or never came; the resolver stays and reports them if they return.
            KORVO_LOG(Debug) << "OCP.1 browser: cannot resolve \"" << (name ? name : "?") << "\": "
                             << avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
            if (auto lost = std::exchange(service->endpoint, std::nullopt)) self->report(self->listener_.onLost, *lost);
            return;
        }

        char host[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(host, sizeof host, address);
        ServiceEndpoint endpoint{name, host, port, self->interfaceAddress_};
        if (endpoint.interfaceAddress.empty()) {
            const auto local = addressesOfInterface(interface);
            if (!local.empty()) endpoint.interfaceAddress = local.front();
        }
        if (service->endpoint == endpoint) return;
        // Reports may stop the browse of another browser but not this one's, so service stays valid.
        if (auto old = std::exchange(service->endpoint, endpoint)) self->report(self->listener_.onLost, *old);
        self->report(self->listener_.onFound, endpoint);
    }

    // Callbacks are the owner's code: one that throws is logged and must not unwind through avahi.
    void report(const std::function<void(const ServiceEndpoint&)>& callback, const ServiceEndpoint& endpoint)
    {
        if (!callback) return;
        const ServiceBrowser* outer = std::exchange(browserCallingBack, this);
        try {
            callback(endpoint);
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "OCP.1 browser: a listener threw: " << e.what();
        } catch (...) {
            KORVO_LOG(Error) << "OCP.1 browser: a listener threw";
        }
        browserCallingBack = outer;
    }

    const std::string interfaceAddress_;  // canonical, or "" for every interface
    std::atomic<bool> warned_{false};     // the missing daemon is told once per browser

    std::mutex controlMutex_;  // start() and stop() from the owner's threads
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    std::vector<std::string> types_;
    Listener listener_;
    bool browsing_ = false;  // browsers asked for, on this client
    std::vector<std::pair<AvahiServiceBrowser*, std::string>> browsers_;  // with its type
    std::map<ServiceKey, Service> services_;
};

class NullBrowser final : public ServiceBrowser {
public:
    void start(std::vector<std::string>, Listener) override {}
    void stop() override {}
};

}  // namespace

std::unique_ptr<ServiceBrowser> makeAvahiBrowser(const std::string& interfaceAddress)
{
    std::string canonical;
    if (!interfaceAddress.empty()) {
        canonical = canonicalAddress(interfaceAddress);
        if (canonical.empty())
            throw std::invalid_argument("Ocp1Device::makeAvahiBrowser: \"" + interfaceAddress +
                                        "\" is not a numeric IP address");
    }
    return std::make_unique<AvahiBrowser>(std::move(canonical));
}

std::unique_ptr<ServiceBrowser> makeNullBrowser()
{
    return std::make_unique<NullBrowser>();
}

}  // namespace Ocp1Device
