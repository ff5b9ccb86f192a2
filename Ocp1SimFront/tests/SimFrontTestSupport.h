#pragma once

// The front started in process on 127.0.0.1 with a small fleet, controllers that talk to it through
// Ocp1::Session (or raw bytes, where a session would not send them), and the simulator's own objects
// read in process as the oracle.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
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
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LogTestSupport.h"
#include "OCAModel.h"
#include "Ocp1ClassCatalog.h"
#include "Ocp1Framer.h"
#include "Ocp1Messages.h"
#include "Ocp1Session.h"
#include "SimFront.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace SimFrontTest {

using namespace std::chrono_literals;

// How long a test waits for something that should happen: waiting ends as soon as it does.
inline constexpr std::chrono::milliseconds kPatience{10'000};

inline constexpr const char* kP8 = "P8-0001";
inline constexpr const char* kLite = "LITE-0002";

// Where a subscriber wants its notifications; any number will do, the controller picks it.
inline constexpr Ocp1::Method kSubscriber{0x4788, {1, 1}};

inline std::vector<std::uint8_t> bytesOf(const nlohmann::json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

inline nlohmann::json fleet(nlohmann::json p8 = nlohmann::json::object(),
                            nlohmann::json lite = nlohmann::json::object())
{
    return SimulationSettings::settings({SimulationSettings::amplifier(kP8, "KA-P8", std::move(p8)),
                                         SimulationSettings::amplifier(kLite, "KA-X4 Lite", std::move(lite))});
}

// Waits until a condition holds (polling), false after its time-out.
using LogTest::eventually;

// Parameters written as a method takes them.
template <class... Values>
Ocp1::Bytes parameters(const Values&... values)
{
    Ocp1::Writer w;
    (Ocp1::writeValue(w, Ocp1::PropertyValue(values)), ...);
    return w.take();
}

// Results read by their wire types; a failure of the test when they do not decode exactly. The
// count is that of the types, but for a type that spans several results (the impedance sweep).
inline std::vector<Ocp1::PropertyValue> results(const Ocp1::Reply& reply, std::vector<Ocp1::ValueType> types,
                                                std::optional<std::size_t> count = std::nullopt)
{
    std::vector<Ocp1::PropertyValue> values;
    EXPECT_EQ(reply.status, Ocp1::StatusCode::OK);
    EXPECT_EQ(reply.parameterCount, count.value_or(types.size()));
    try {
        Ocp1::Reader r(reply.parameters);
        for (auto type : types) values.push_back(Ocp1::readValue(r, type));
        r.expectEnd();
    } catch (const Ocp1::DecodeError& e) {
        ADD_FAILURE() << "results do not decode: " << e.what();
    }
    return values;
}

// One controller: a session with what it received. What the session's callbacks write lives as long
// as the session may call them, which can be after the controller is gone.
class Controller {
public:
    Controller(boost::asio::io_context& io, Ocp1::SessionOptions options = {})
    {
        Ocp1::SessionCallbacks callbacks;
        callbacks.onClosed = [received = received_](Ocp1::CloseReason reason, const std::string&) {
            std::lock_guard lock(received->mutex);
            received->closed = reason;
            received->changed.notify_all();
        };
        callbacks.onNotification = [received = received_](const Ocp1::Message& message) {
            std::lock_guard lock(received->mutex);
            if (message.type == Ocp1::MessageType::Notification) {
                for (const auto& n : message.notifications()) received->notifications.push_back(n);
            }
            received->changed.notify_all();
        };
        session_ = Ocp1::Session::create(io, options, std::move(callbacks));
    }
    ~Controller() { session_->close(); }
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    std::error_code connect(std::uint16_t port)
    {
        auto done = std::make_shared<std::promise<std::error_code>>();
        session_->connect("127.0.0.1", port, kPatience, [done](std::error_code e) { done->set_value(e); });
        auto future = done->get_future();
        if (future.wait_for(kPatience + 1s) != std::future_status::ready) {
            return std::make_error_code(std::errc::timed_out);
        }
        return future.get();
    }

    Ocp1::Reply call(Ocp1::ONo target, Ocp1::MethodID method, std::uint8_t count = 0, Ocp1::Bytes parameters = {})
    {
        return session_->callAndWait(target, method, count, std::move(parameters),
                                     Ocp1::Session::Clock::now() + kPatience);
    }

    // The reply, and how many notifications had arrived when it did.
    std::pair<Ocp1::Reply, std::size_t> callCountingNotifications(Ocp1::ONo target, Ocp1::MethodID method,
                                                                  std::uint8_t count, Ocp1::Bytes parameters)
    {
        auto done = std::make_shared<std::promise<std::pair<Ocp1::Reply, std::size_t>>>();
        session_->call(target, method, count, std::move(parameters), Ocp1::Session::Clock::now() + kPatience,
                       [received = received_, done](Ocp1::Reply reply) {
                           std::size_t seen = 0;
                           {
                               std::lock_guard lock(received->mutex);
                               seen = received->notifications.size();
                           }
                           done->set_value({std::move(reply), seen});
                       });
        auto future = done->get_future();
        if (future.wait_for(kPatience + 1s) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {Ocp1::Reply::failed(Ocp1::StatusCode::Timeout), 0};
        }
        return future.get();
    }

    Ocp1::Status subscribe(Ocp1::ONo emitter, Ocp1::Bytes context = {}, Ocp1::Method subscriber = kSubscriber)
    {
        Ocp1::Writer w;
        w.event({emitter, Ocp1::kPropertyChangedEvent});
        w.method(subscriber);
        w.blob(context);
        w.u8(1);  // delivery mode: normal
        w.blob(Ocp1::Bytes{});
        return call(OCAModel::SubscriptionManagerONo, {3, 1}, 5, w.take()).status;
    }

    Ocp1::Status unsubscribe(Ocp1::ONo emitter, Ocp1::Method subscriber = kSubscriber)
    {
        Ocp1::Writer w;
        w.event({emitter, Ocp1::kPropertyChangedEvent});
        w.method(subscriber);
        return call(OCAModel::SubscriptionManagerONo, {3, 2}, 2, w.take()).status;
    }

    // Waits until at least `count` notifications have arrived, and returns them all.
    std::vector<Ocp1::Notification> notifications(std::size_t count)
    {
        std::unique_lock lock(received_->mutex);
        received_->changed.wait_for(lock, kPatience, [&] { return received_->notifications.size() >= count; });
        return received_->notifications;
    }

    // Waits until a notification of this property of this object has arrived, and returns the first.
    std::optional<Ocp1::PropertyChanged> propertyChanged(Ocp1::ONo emitter, Ocp1::PropertyID property)
    {
        std::optional<Ocp1::PropertyChanged> found;
        std::unique_lock lock(received_->mutex);
        received_->changed.wait_for(lock, kPatience, [&] {
            for (const auto& n : received_->notifications) {
                const auto changed = Ocp1::decodePropertyChanged(n);
                if (changed.event.emitterONo == emitter && changed.propertyID == property) {
                    found = changed;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<Ocp1::CloseReason> waitUntilClosed()
    {
        std::unique_lock lock(received_->mutex);
        received_->changed.wait_for(lock, kPatience, [&] { return received_->closed.has_value(); });
        return received_->closed;
    }

private:
    struct Received {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Ocp1::Notification> notifications;  // guarded by mutex
        std::optional<Ocp1::CloseReason> closed;         // guarded by mutex
    };

    const std::shared_ptr<Received> received_ = std::make_shared<Received>();
    std::shared_ptr<Ocp1::Session> session_;
};

// A connection that sends exactly the bytes a test gives it and reads whole messages with the codec's
// framer: for what a session never sends (a command without response, a silent controller).
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
        }
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(const Ocp1::Bytes& bytes)
    {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // The next message; none when nothing came in time or the front closed the connection.
    std::optional<Ocp1::Message> next(std::chrono::milliseconds within = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (received_.empty() && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            std::uint8_t buffer[64 * 1024];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended_ = true;
                break;
            }
            for (auto& message : framer_.feed(std::span(buffer, static_cast<std::size_t>(got)))) {
                received_.push_back(std::move(message));
            }
            EXPECT_FALSE(framer_.failed()) << framer_.error();
        }
        if (received_.empty()) return std::nullopt;
        auto message = std::move(received_.front());
        received_.erase(received_.begin());
        return message;
    }

    // True once the front has closed the connection (within the time); what came before is kept.
    bool closedByFront(std::chrono::milliseconds within = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::vector<Ocp1::Message> kept;
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            if (auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()))) {
                kept.push_back(std::move(*message));
            }
        }
        received_.insert(received_.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        return ended_;
    }

    std::vector<Ocp1::Message> drained()
    {
        return std::exchange(received_, {});
    }

private:
    int fd_;
    bool ended_ = false;
    Ocp1::Framer framer_;
    std::vector<Ocp1::Message> received_;
};

// The front with the fleet (a KA-P8 and a KA-X4 Lite, fast clock, no drift), its controllers' io
// thread, and the simulator's objects by role for each device.
class FrontFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        VeskExtension::resetSimulatedNetwork();
        front_ = Ocp1SimFront::SimFront::start(bytesOf(fleet()), frontOptions());
        ASSERT_TRUE(eventually([&] { return front_->endpoints().size() == 2; })) << "the fleet never listened";
        ioThread_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override
    {
        controllers_.clear();
        if (front_) front_->stop();
        front_.reset();
        work_.reset();
        if (ioThread_.joinable()) ioThread_.join();
        VeskExtension::resetSimulatedNetwork();
    }

    virtual Ocp1SimFront::FrontOptions frontOptions() { return {}; }

    std::uint16_t port(const std::string& descriptor)
    {
        const auto port = front_->portOf(descriptor);
        EXPECT_TRUE(port) << descriptor << " does not listen";
        return port.value_or(0);
    }

    // A controller connected to the device.
    Controller& connect(const std::string& descriptor, Ocp1::SessionOptions options = {})
    {
        controllers_.push_back(std::make_unique<Controller>(io_, options));
        EXPECT_FALSE(controllers_.back()->connect(port(descriptor)));
        return *controllers_.back();
    }

    OCAModel::IOcaDevice& device(const std::string& descriptor)
    {
        auto instance = front_->instance(descriptor);
        EXPECT_TRUE(instance);
        instances_.push_back(instance);
        return *instance;
    }

    // The simulator's object with this role, through its own object model.
    template <class Interface = OCAModel::IOcaRoot>
    std::shared_ptr<Interface> object(const std::string& descriptor, const std::string& role)
    {
        auto& dev = device(descriptor);
        for (const auto& found : walk(dev)) {
            std::string r;
            found.object->GetRole(r);
            if (r == role) {
                auto typed = std::dynamic_pointer_cast<Interface>(found.object);
                EXPECT_TRUE(typed) << role << " is not of the interface asked for";
                return typed;
            }
        }
        ADD_FAILURE() << "no object " << role << " in " << descriptor;
        return nullptr;
    }

    Ocp1::ONo ono(const std::string& descriptor, const std::string& role)
    {
        auto found = object(descriptor, role);
        return found ? found->GetObjectNumber() : 0;
    }

    struct Found {
        std::shared_ptr<OCAModel::IOcaRoot> object;
        Ocp1::ONo container = 0;
    };

    // The tree below the root block as the simulator's object model has it: each member, then the
    // members of a member that is a block.
    static std::vector<Found> walk(OCAModel::IOcaDevice& device)
    {
        std::vector<Found> out;
        auto root = device.GetOcaObject(OCAModel::rootBlockIdentification()).lock();
        if (auto block = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(root)) collect(device, *block, 100, out);
        return out;
    }

    void restoreSettings(const nlohmann::json& settings) { front_->extension().restoreSettings(bytesOf(settings)); }

    std::unique_ptr<Ocp1SimFront::SimFront> front_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread ioThread_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    std::vector<std::shared_ptr<Common::IDeviceInstance>> instances_;

private:
    static void collect(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, Ocp1::ONo container,
                        std::vector<Found>& out)
    {
        std::vector<OCAModel::OcaObjectIdentification> members;
        EXPECT_EQ(block.GetMembers(members), 0);
        for (const auto& member : members) {
            auto object = device.GetOcaObject(member).lock();
            if (!object) continue;
            out.push_back({object, container});
            if (auto inner = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object)) {
                collect(device, *inner, member.ONo, out);
            }
        }
    }
};

}  // namespace SimFrontTest
