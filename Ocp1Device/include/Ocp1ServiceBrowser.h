#pragma once

// Finding OCP.1 devices by DNS-SD (for example "_oca._tcp"). The avahi browser asks the system's
// avahi-daemon over D-Bus; without a daemon it logs a warning once and finds nothing, so the caller
// carries on with the devices it was told about.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ocp1Device {

struct ServiceEndpoint {
    std::string name;              // the DNS-SD instance name, e.g. "Amp 7"
    std::string host;              // the resolved numeric address (IPv4)
    std::uint16_t port = 0;
    std::string interfaceAddress;  // a numeric address of the local interface the service was seen on

    bool operator==(const ServiceEndpoint&) const = default;
};

class ServiceBrowser {
public:
    // Called on the browser's own thread, one at a time. They must not block (they hold up every
    // other report), nor start(), stop() or destroy their own browser: stopping waits for that
    // thread (start() and stop() throw std::logic_error there). One that throws is logged.
    // onLost gets the endpoint onFound reported. A service whose address or port changes is reported
    // lost, then found again; one seen on two interfaces is reported once for each; when the daemon
    // goes away, everything found is reported lost.
    struct Listener {
        std::function<void(const ServiceEndpoint&)> onFound;
        std::function<void(const ServiceEndpoint&)> onLost;
    };

    virtual ~ServiceBrowser() = default;

    // Browses every type (e.g. "_oca._tcp") until stop(). Returns once D-Bus has said whether
    // avahi-daemon is there (a local call); a browse already running is stopped first, without
    // reports. Never throws for want of a daemon.
    virtual void start(std::vector<std::string> serviceTypes, Listener listener) = 0;
    // Ends browsing; no callback runs once it returns, and nothing is reported as lost. Idempotent;
    // also on destruction.
    virtual void stop() = 0;
};

// Browses through avahi. interfaceAddress ("" for every interface) keeps to the interface that has
// that numeric address, also when it gets it after start(). Throws std::invalid_argument when it
// is not a numeric IPv4 or IPv6 address.
std::unique_ptr<ServiceBrowser> makeAvahiBrowser(const std::string& interfaceAddress);

// Finds nothing: for a configuration that lists its devices.
std::unique_ptr<ServiceBrowser> makeNullBrowser();

}  // namespace Ocp1Device
