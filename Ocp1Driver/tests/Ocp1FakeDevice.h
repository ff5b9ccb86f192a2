/*
 * Every public setter, and notify, only queues a closure through perform, which writes to the
 * eventfd. The device thread's poll loop wakes, runs the queued closures in order, then accepts a
 * new connection or reads the current one. Each accepted connection appends a Connection record,
 * and serve logs every command into the newest record under the mutex that connectionCount,
 * connection and waitFor read through. Answers come from a fixed chain: a status override, then
 * the unknown-ONo check, then built-in methods, then the object's getters, and otherwise
 * NotImplemented.
 */
#pragma once

// A small OCP.1 device on 127.0.0.1 for tests of the controller side: a root block with a channel
// block holding a gain and a mute, a temperature sensor, and the device, firmware, subscription and
// power managers. It serves one connection at a time on its own thread and keeps its port, so a
// controller can come back after a drop. Method numbers are written out here, not taken from the
// class catalogue, so that the fake does not share a mistake with the code under test.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Ocp1Framer.h"
#include "Ocp1Messages.h"
#include "Ocp1ScriptedPeer.h"
#include "Ocp1Writer.h"

namespace Ocp1Test {

class FakeDevice {
public:
    struct Answer {
        // Holds parameters already encoded, together with how many parameters those bytes contain.
        std::uint8_t parameterCount = 0;
        Ocp1::Bytes parameters;
    };
    struct Object {
        Ocp1::ONo ono = 0;
        Ocp1::ClassIdentification classIdentification;
        std::string role;
        std::vector<Ocp1::ONo> members;  // blocks only
        bool block = false;
        // Answers for plain getters, keyed by definition level and method index, and returned as
        // stored by serve.
        std::map<std::pair<std::uint16_t, std::uint16_t>, Answer> getters;  // by method
    };
    // Filled from the parameters of a 3.1 call on object 4, in the order serve reads them.
    struct Subscription {
        Ocp1::Event event;
        Ocp1::Method subscriber;
        Ocp1::Bytes context;
        std::uint8_t deliveryMode = 0;
    };
    // What one connection asked, in order.
    struct Connection {
        // Every command, answered or not, appended as serve sees it.
        std::vector<std::pair<Ocp1::ONo, Ocp1::MethodID>> calls;
        std::vector<Subscription> subscriptions;
    };

    static constexpr Ocp1::ONo kChannels = 4096;
    static constexpr Ocp1::ONo kChannel0 = 4097;
    static constexpr Ocp1::ONo kGain = 4098;
    static constexpr Ocp1::ONo kMute = 4099;
    static constexpr Ocp1::ONo kTemperature = 4100;

    // port_ is declared before listener_, so it is initialised first and listenOnLoopback can
    // write the bound port into it.
    FakeDevice() : listener_(listenOnLoopback(4, port_)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // The three blocks share one class identification.
        const Ocp1::ClassIdentification block{{1, 1, 3}, 2};
        add({100, block, "Dev", {kChannels, kTemperature}, true, {}});
        add({kChannels, block, "Channels", {kChannel0}, true, {}});
        add({kChannel0, block, "0", {kGain, kMute}, true, {}});
        add({kGain, {{1, 1, 1, 5}, 2}, "Gain", {}, false, {{{4, 1}, floats({-6.0f, -80.0f, 0.0f})}}});
        add({kMute, {{1, 1, 1, 1, 1}, 2}, "Mute", {}, false, {{{5, 1}, boolean(true)}}});
        add({kTemperature, {{1, 1, 2, 5}, 2}, "Temperature", {}, false,
             {{{3, 1}, u8(1)}, {{4, 1}, floats({41.5f, -20.0f, 120.0f})}}});
        add({1, {{1, 3, 1}, 2}, "DeviceManager", {}, false, {{{3, 4}, string("Stage Left")}}});
        Ocp1::Writer versions;
        // The firmware versions form one list, so the getter reports one parameter.
        versions.list(std::vector<Ocp1::Version>{{2, 1, 7, 0}},
                      [](Ocp1::Writer& w, const Ocp1::Version& v) { w.version(v); });
        add({3, {{1, 3, 3}, 2}, "FirmwareManager", {}, false, {{{3, 1}, {1, versions.take()}}}});
        add({4, {{1, 3, 4}, 2}, "SubscriptionManager", {}, false, {}});
        add({5, {{1, 3, 5}, 2}, "PowerManager", {}, false, {{{3, 1}, u8(1)}}});
        // Started last, after objects_ is filled, so the device thread sees the complete object
        // map without taking a lock.
        thread_ = std::thread([this] { run(); });
    }

    ~FakeDevice()
    {
        // Quitting goes through the action queue, so actions queued earlier still run first.
        perform([this] { quit_ = true; });
        thread_.join();
        // Called after join, when the device thread no longer uses connection_.
        closeConnection();
        ::close(listener_);
        ::close(wake_);
    }

    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    std::uint16_t port() const { return port_; }

    // Every ONo, in no particular order.
    std::set<Ocp1::ONo> objectNumbers() const
    {
        std::set<Ocp1::ONo> all;
        // objects_ is read without the lock because it is not changed after construction.
        for (const auto& [ono, object] : objects_) all.insert(ono);
        return all;
    }

    // ---- what the device does; each takes effect on the device's thread, in call order

    void setSerial(std::string serial)
    {
        perform([this, serial = std::move(serial)] { serial_ = serial; });
    }
    // A status other than OK makes the method answer it instead.
    void setStatus(Ocp1::ONo ono, Ocp1::MethodID method, Ocp1::Status status)
    {
        // Setting OK clears an override, since serve ignores OK entries.
        perform([=, this] { statuses_[{ono, method.defLevel, method.methodIndex}] = status; });
    }
    // Not answering: commands are read and left unanswered; KeepAlives are still echoed.
    void setAnswering(bool answering)
    {
        // serve still runs, so calls and subscriptions are recorded even while no response is
        // sent.
        perform([=, this] { answering_ = answering; });
    }
    void dropConnection()
    {
        // The listener stays open, so the controller can reconnect on the same port.
        perform([this] { closeConnection(); });
    }
    // A PropertyChanged to every subscription of the current connection for the emitter. The target
    // is the emitter's ONo, as some devices write it, or else the subscriber's.
    void notify(Ocp1::ONo emitter, Ocp1::PropertyID property, Ocp1::Bytes valueAndChangeType, bool targetIsEmitter)
    {
        perform([=, this] {
            // With no open connection the notification is dropped.
            if (connection_ < 0 || connections_.empty()) return;
            std::vector<Ocp1::Notification> notifications;
            // Only subscriptions made on the newest connection count. One notification is built
            // for each matching subscription, and all of them are sent together.
            for (const Subscription& s : connections_.back().subscriptions) {
                if (s.event.emitterONo != emitter) continue;
                const Ocp1::PropertyChanged changed{s.context, s.event, property, valueAndChangeType};
                notifications.push_back(
                    Ocp1::makeNotification(targetIsEmitter ? emitter : s.subscriber.ono, s.subscriber.methodID, changed));
            }
            if (!notifications.empty()) send(Ocp1::encodeNotifications(notifications));
        });
    }

    // ---- what the device saw

    std::size_t connectionCount() const
    {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    Connection connection(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return connections_.at(index);
    }
    // Waits (up to kPatience) until the predicate holds for the connections seen so far.
    bool waitFor(const std::function<bool(const std::vector<Connection>&)>& predicate) const
    {
        std::unique_lock lock(mutex_);
        // Notified whenever a connection is accepted or a call is recorded, so the predicate is
        // checked again after each.
        return changed_.wait_for(lock, kPatience, [&] { return predicate(connections_); });
    }

    // ---- values as the wire carries them

    static Answer floats(std::vector<float> values)
    {
        Ocp1::Writer w;
        for (float v : values) w.f32(v);
        // The count is the number of floats, for example three for a value with its minimum and
        // maximum.
        return {static_cast<std::uint8_t>(values.size()), w.take()};
    }
    static Answer boolean(bool value)
    {
        Ocp1::Writer w;
        w.boolean(value);
        return {1, w.take()};
    }
    // A single byte needs no encoding beyond itself.
    static Answer u8(std::uint8_t value) { return {1, {value}}; }
    static Answer string(const std::string& value)
    {
        Ocp1::Writer w;
        w.string(value);
        return {1, w.take()};
    }

private:
    void add(Object object)
    {
        const Ocp1::ONo ono = object.ono;
        objects_.emplace(ono, std::move(object));
    }

    void perform(std::function<void()> action)
    {
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(std::move(action));
        }
        const std::uint64_t one = 1;
        // Each write adds one to the eventfd counter. runActions reads the counter back to zero
        // and drains the whole queue, so several wakes need only one pass.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

    void run()
    {
        while (!quit_) {
            pollfd fds[3] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}, {connection_, POLLIN, 0}};
            ::poll(fds, connection_ >= 0 ? 3 : 2, -1);
            if (fds[0].revents) runActions();
            // Checked again, so actions queued before the quit still run but nothing is accepted
            // or read after it.
            if (quit_) break;
            if (fds[1].revents & POLLIN) acceptConnection();
            // Any event on the connection, including hangup or error, goes to readConnection,
            // where a recv result of 0 or less closes it.
            if (connection_ >= 0 && fds[2].revents) readConnection();
        }
    }

    void runActions()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex_);
            // Swapped out under the lock and then run without it, so an action may itself call
            // perform.
            actions.swap(actions_);
        }
        for (auto& action : actions) action();
    }

    void acceptConnection()
    {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only one connection is served: a new one replaces the old.
        closeConnection();
        connection_ = fd;
        // A fresh framer, so partial bytes from the old connection are not carried into the new
        // one.
        framer_ = Ocp1::Framer();
        std::lock_guard lock(mutex_);
        // connection(i) is therefore the i-th accepted connection.
        connections_.emplace_back();
        changed_.notify_all();
    }

    void closeConnection()
    {
        if (connection_ >= 0) ::close(connection_);
        connection_ = -1;
    }

    void readConnection()
    {
        std::uint8_t buffer[16 * 1024];
        const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closeConnection();
            return;
        }
        for (const Ocp1::Message& message : framer_.feed(std::span(buffer, static_cast<std::size_t>(got)))) {
            if (message.type == Ocp1::MessageType::KeepAlive) {
                send(Ocp1::encodeKeepAlive(message.keepAlive()));
                continue;
            }
            // Every other message type is ignored.
            if (message.type != Ocp1::MessageType::CommandRrq) continue;
            std::vector<Ocp1::Response> responses;
            for (const Ocp1::Command& command : message.commands()) {
                Ocp1::Response response = serve(command);
                if (answering_) responses.push_back(std::move(response));
            }
            // One message carries the responses to all commands of one request.
            if (!responses.empty()) send(Ocp1::encodeResponses(responses));
        }
        if (framer_.failed()) {
            // Bytes the framer cannot parse fail the running test and drop the connection.
            ADD_FAILURE() << "the controller sent bytes that are not OCP.1: " << framer_.error();
            closeConnection();
        }
    }

    void send(const Ocp1::Bytes& bytes)
    {
        std::size_t sent = 0;
        while (connection_ >= 0 && sent < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On any
            // failure the connection is closed and the rest of the bytes are dropped.
            const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                closeConnection();
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    Ocp1::Response serve(const Ocp1::Command& command)
    {
        const Ocp1::MethodID m = command.methodID;
        {
            std::lock_guard lock(mutex_);
            // Recorded before any answer is chosen, so refused and unanswered calls are logged
            // too.
            connections_.back().calls.emplace_back(command.targetONo, m);
            changed_.notify_all();
        }
        Ocp1::Response response{command.handle, Ocp1::StatusCode::OK, 0, {}};
        // Overrides are checked before the object lookup, so a status can be forced even for an
        // ONo the device does not hold.
        const auto status = statuses_.find({command.targetONo, m.defLevel, m.methodIndex});
        if (status != statuses_.end() && status->second != Ocp1::StatusCode::OK) {
            response.status = status->second;
            return response;
        }
        const auto found = objects_.find(command.targetONo);
        if (found == objects_.end()) {
            response.status = Ocp1::StatusCode::BadONo;
            return response;
        }
        const Object& object = found->second;
        const auto is = [&](std::uint16_t level, std::uint16_t index) {
            return m.defLevel == level && m.methodIndex == index;
        };
        Ocp1::Writer w;
        // Most built-in answers are one parameter; the subscription answer has none.
        std::uint8_t count = 1;
        // 1.1 and 1.5 are answered for every object, managers included.
        if (is(1, 1)) {
            w.classIdentification(object.classIdentification);
        } else if (is(1, 5)) {
            w.string(object.role);
        } else if (object.block && is(3, 5)) {
            w.list(object.members, [&](Ocp1::Writer& writer, Ocp1::ONo member) {
                writer.objectIdentification({member, objects_.at(member).classIdentification});
            });
        } else if (object.block && is(3, 6)) {
            std::vector<Ocp1::BlockMember> all;
            collect(object, all);
            w.list(all, [](Ocp1::Writer& writer, const Ocp1::BlockMember& member) { writer.blockMember(member); });
        } else if (object.ono == 1 && is(3, 3)) {
            w.string(serial_);
        } else if (object.ono == 1 && is(3, 6)) {
            // Three strings written as one parameter.
            w.string("Korvo Test");
            w.string("FA-1");
            w.string("1.0.0");
        } else if (object.ono == 1 && is(3, 19)) {
            // Each manager is listed with its ONo, role, class ID and class version.
            const Ocp1::ONo managers[] = {1, 3, 4, 5};
            w.list(managers, [&](Ocp1::Writer& writer, Ocp1::ONo ono) {
                const Object& manager = objects_.at(ono);
                writer.u32(ono);
                writer.string(manager.role);
                writer.classID(manager.classIdentification.classID);
                writer.u16(manager.classIdentification.version);
            });
        } else if (object.ono == 4 && is(3, 1)) {
            Ocp1::Reader r(command.parameters);
            Subscription s;
            s.event = r.event();
            s.subscriber = r.method();
            s.context = r.blob();
            s.deliveryMode = r.u8();
            // A final blob is read and discarded.
            r.blob();
            std::lock_guard lock(mutex_);
            connections_.back().subscriptions.push_back(s);
            count = 0;
        } else if (const auto getter = object.getters.find({m.defLevel, m.methodIndex});
                   getter != object.getters.end()) {
            response.parameterCount = getter->second.parameterCount;
            response.parameters = getter->second.parameters;
            return response;
        } else {
            response.status = Ocp1::StatusCode::NotImplemented;
            return response;
        }
        response.parameterCount = count;
        response.parameters = w.take();
        return response;
    }

    // Depth first, each member with its container, as GetMembersRecursive lists them.
    void collect(const Object& block, std::vector<Ocp1::BlockMember>& all) const
    {
        for (Ocp1::ONo ono : block.members) {
            const Object& member = objects_.at(ono);
            // For the root this gives Channels, channel 0, gain, mute, then temperature, each
            // paired with the ONo of the block that holds it.
            all.push_back({{ono, member.classIdentification}, block.ono});
            if (member.block) collect(member, all);
        }
    }

    std::uint16_t port_ = 0;
    const int listener_;
    const int wake_;
    std::map<Ocp1::ONo, Object> objects_;  // fixed once the thread runs

    // The device's thread only.
    int connection_ = -1;
    Ocp1::Framer framer_;
    bool quit_ = false;
    bool answering_ = true;
    std::string serial_ = "SN-A";
    // Keyed by ONo, definition level and method index.
    std::map<std::tuple<Ocp1::ONo, std::uint16_t, std::uint16_t>, Ocp1::Status> statuses_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::function<void()>> actions_;  // guarded by mutex_
    std::vector<Connection> connections_;         // guarded by mutex_
    std::thread thread_;
};

}  // namespace Ocp1Test
