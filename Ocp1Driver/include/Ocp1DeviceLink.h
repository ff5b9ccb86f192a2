#pragma once

// One device endpoint (host:port) as the driver keeps it: connected, its tree and values fetched
// into a TreeSnapshot and kept current by PropertyChanged notifications, reconnected when the
// connection is lost, and a way for proxies to call methods.
//
// On every connection: connect; KeepAlive (the session's first message); identity (GetSerialNumber
// and GetModelDescription on the device manager); the tree (GetMembersRecursive on the root block,
// or GetMembers block by block when the device does not implement it); GetManagers; GetRole of
// every object; every value getter; AddSubscription to PropertyChanged of every object. Then
// Online. A lost connection makes the link Offline and it reconnects after a back-off, running the
// whole sequence again, so every subscription is made anew.
//
// Threads: the link works on the driver's io_context and never blocks it. start(), stop(), call()
// and the reads may be used from any thread. Listener callbacks go through LinkOptions::post, in
// the order they happened; the owner passes its host queue there, so that listeners may take
// locks and block. Without post they run on the io thread and must not block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Ocp1ClassCatalog.h"
#include "Ocp1Messages.h"
#include "Ocp1Session.h"
#include "Ocp1TreeSnapshot.h"
#include "Ocp1Types.h"

namespace boost::asio {
class io_context;
}

namespace Ocp1 {

inline constexpr ONo kDeviceManagerONo = 1;
inline constexpr ONo kSubscriptionManagerONo = 4;
inline constexpr ONo kRootBlockONo = 100;

enum class LinkState : std::uint8_t {
    Offline,   // not connected: not yet, lost, or stopped
    NotReady,  // connected, fetching identity, tree, values and subscriptions
    Online,    // fetched and subscribed
};
std::string_view describe(LinkState state);

struct DeviceIdentity {
    std::string serialNumber;
    ModelDescription model;
    // What the device is known by: its serial number, or "ocp1:host:port" when it reports none.
    std::string descriptor;
    bool operator==(const DeviceIdentity&) const = default;
};

// A PropertyChanged notification, after the snapshot took it.
struct PropertyChange {
    ONo emitter = 0;
    PropertyID property;
    PropertyChangeType changeType = PropertyChangeType::CurrentChanged;
    // None for a property whose type we do not know, a list item change, or bytes that did not read.
    std::optional<PropertyValue> value;
    // The snapshot's version after the change; 0 when the snapshot does not hold the property.
    std::uint64_t version = 0;
    bool operator==(const PropertyChange&) const = default;
};

// Every callback has a default that ignores it.
class DeviceLinkListener {
public:
    virtual ~DeviceLinkListener() = default;
    // On every connection, once the identity is read: the owner announces the device with it.
    virtual void onIdentity(const DeviceIdentity& identity) {}
    virtual void onStateChanged(LinkState state) {}
    virtual void onPropertyChanged(const PropertyChange& change) {}
    // Another device answers at the address: the snapshot no longer holds the previous one's tree.
    // onIdentity follows with the new identity.
    virtual void onDeviceReplaced(const DeviceIdentity& previous, const DeviceIdentity& current) {}
};

struct LinkOptions {
    std::string host;  // numeric: resolving names is the caller's business
    std::uint16_t port = 0;
    SessionOptions session;
    std::chrono::milliseconds connectTimeout{3000};
    // The deadline of each call the link makes itself while fetching. A fetch call that times out
    // ends the connection: a device that stops answering is not brought Online with holes.
    std::chrono::milliseconds fetchTimeout{2000};
    // Fetch calls handed to the session at once; the session keeps at most maxInFlight on the wire.
    std::size_t fetchWindow = 256;
    // Reconnecting waits reconnectMin after a loss, doubling up to reconnectMax while attempts fail,
    // each wait shortened or lengthened by up to a fifth at random.
    std::chrono::milliseconds reconnectMin{500};
    std::chrono::milliseconds reconnectMax{10'000};
    // Where notifications are delivered: a method of ours, which no device serves. Notifications are
    // dispatched on the event they carry, whatever target the device writes.
    Method subscriber{0x0001'0000, {3, 1}};
    // Runs a listener callback; the owner's ordered host queue. Empty: on the io thread.
    std::function<void(std::function<void()>)> post;
};

// Held by shared_ptr: pending work keeps the link alive until stop() has ended it.
class DeviceLink {
public:
    using Clock = Session::Clock;
    using ReplyHandler = Session::ReplyHandler;

    // std::invalid_argument for an empty host, port 0, a zero fetchWindow or reconnect times that
    // are not positive and ordered, and what Session::create refuses.
    static std::shared_ptr<DeviceLink> create(boost::asio::io_context& io, LinkOptions options,
                                              std::weak_ptr<DeviceLinkListener> listener);
    virtual ~DeviceLink() = default;

    // Connects, and keeps reconnecting until stop(). Once per link.
    virtual void start() = 0;
    // Ends everything: the connection, the fetch, the reconnect timer. Calls in flight complete with
    // ProcessingFailed, later ones at once. Listener callbacks still queued are dropped; one the host
    // thread has already begun may still finish. state() then reads Offline; no callback says so.
    virtual void stop() = 0;

    // A method call for a proxy, through the current connection (also while NotReady):
    // - the device's reply, whatever its status;
    // - Timeout when no reply came by the deadline;
    // - DeviceError when the connection is lost first, or there is none (the caller may then serve
    //   the snapshot instead) — given at once, on the calling thread;
    // - BufferOverflow when the session's queue is full;
    // - ProcessingFailed after stop().
    // The handler runs on the io thread unless given at once.
    virtual void call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                      Clock::time_point deadline, ReplyHandler handler) = 0;
    // call() for threads other than the io thread: waits for the reply. Throws
    // BlockingCallOnIoThread on the io thread.
    virtual Reply callAndWait(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                              Clock::time_point deadline) = 0;

    virtual LinkState state() const = 0;
    // The identity of the device last connected; none before the first.
    virtual std::optional<DeviceIdentity> identity() const = 0;
    // Lives as long as anyone holds it; the link keeps updating it until stopped.
    virtual std::shared_ptr<const TreeSnapshot> snapshot() const = 0;
    // What proxies learn beside the notifications, into the snapshot (see TreeSnapshot): a value a
    // getter just read, and a write that may have changed a value. Any thread.
    virtual std::optional<std::uint64_t> storeRead(ONo ono, PropertyID id, PropertyValue value,
                                                   std::optional<PropertyValue> minimum,
                                                   std::optional<PropertyValue> maximum,
                                                   std::uint64_t seenVersion) = 0;
    virtual bool markStale(ONo ono, PropertyID id, std::uint64_t seenVersion) = 0;
};

}  // namespace Ocp1
