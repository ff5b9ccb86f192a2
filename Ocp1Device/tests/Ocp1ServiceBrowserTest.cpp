/*
 * Tests the OCP.1 service browsers against a D-Bus system bus of their own. A global environment
 * points the system bus at a socket in a per-process temp folder. PrivateBus forks a dbus-daemon
 * onto that socket. FakeAvahiDaemon takes the Avahi name on it and answers the client calls,
 * sending the browser and resolver signals for services a test announces, withdraws or
 * re-resolves. Recorder keeps the found and lost callbacks in order. The tests check the shared
 * contract with no bus at all, interface address validation, found and lost reports,
 * re-resolution, interface filtering, the daemon going and coming back, and listeners that throw
 * or stop their own browser.
 */
#include "Ocp1ServiceBrowser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include "LogTestSupport.h"

// Passed to execve so that dbus-daemon inherits this process's environment unchanged.
extern char** environ;

// libdbus takes its global bus lock, then a new connection's lock, while it connects, and the two
// the other way round when it closes a connection. ThreadSanitizer calls that a potential deadlock;
// it cannot be one, as no other thread can hold a connection still being made.
extern "C" const char* __tsan_default_suppressions()
{
    // ThreadSanitizer reads this list at startup; the deadlock entry is matched against frames in
    // the libdbus shared library.
    return "deadlock:libdbus-1.so\n";
}

namespace Ocp1Device {
// Found by gtest through argument-dependent lookup, so a failed comparison of endpoints prints
// name, host:port and interface address rather than raw bytes.
void PrintTo(const ServiceEndpoint& e, std::ostream* out)
{
    *out << '{' << e.name << ", " << e.host << ':' << e.port << ", on " << e.interfaceAddress << '}';
}
}  // namespace Ocp1Device

// avahi-client reaches avahi-daemon through the D-Bus system bus. Every test here points the
// system bus at a private socket, which only some tests bring up (with a dbus-daemon on it and,
// for some, a stand-in for avahi-daemon): no test asks the machine's daemons, so nothing browses a
// real network, and "no D-Bus at all" is what the others see, whatever runs on the machine.

namespace Ocp1BrowserTest {

using Ocp1Device::ServiceBrowser;
using Ocp1Device::ServiceEndpoint;
using namespace std::chrono_literals;

// Built once per process; the pid in the name keeps test processes running at the same time on
// separate sockets.
const std::filesystem::path& busFolder()
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvo-ocp1-bus-" + std::to_string(::getpid()));
    return folder;
}

// Both the private dbus-daemon listens on this address and every client connects to it.
std::string busAddress()
{
    return "unix:path=" + (busFolder() / "system_bus_socket").string();
}

// libdbus reads the system bus address once per process, so it is set before any test runs.
class PrivateSystemBusAddress : public ::testing::Environment {
public:
    // Clears anything left in a folder of the same name, then sets the variable, overwriting any
    // value already in the environment.
    void SetUp() override
    {
        std::filesystem::remove_all(busFolder());
        std::filesystem::create_directories(busFolder());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().c_str(), 1);
    }
    // Removes the socket, the bus config and the daemon log together.
    void TearDown() override { std::filesystem::remove_all(busFolder()); }
};

// Registered during static initialisation, so both environments are set up before the first test
// and torn down after the last.
const auto* const logHome = ::testing::AddGlobalTestEnvironment(new LogTest::TempLogHome("korvo-ocp1device"));
// The second environment registered, after the log home.
const auto* const systemBus = ::testing::AddGlobalTestEnvironment(new PrivateSystemBusAddress);

// Any warning counts: the missing daemon is the only one these tests may see.
constexpr const char* kDaemonWarning = "[warning]";

// A dbus-daemon on the private system bus socket, for as long as it lives.
class PrivateBus {
public:
    PrivateBus()
    {
        // A custom bus that listens only on the private socket, authenticates with EXTERNAL, and
        // whose default policy lets any client send, own any name and eavesdrop.
        const auto config = busFolder() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>custom</type><listen>"
                              << busAddress()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        // A Unix socket path that still exists would make the new daemon's listen fail, so a
        // socket from an earlier bus is removed first.
        std::filesystem::remove(busFolder() / "system_bus_socket");

        // Without a dbus-daemon on PATH the constructor returns with no child and up() false, and
        // the fixture then skips the test.
        const std::string program = daemonProgram();
        if (program.empty()) return;
        std::string configArg = "--config-file=" + config.string();
        // argv and the log path are built before fork, so the child only has to make system calls.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                        configArg.data(), const_cast<char*>("--print-address=3"), nullptr};
        const std::string daemonLog = (busFolder() / "dbus-daemon.log").string();

        // The daemon prints its address on fd 3 once it listens. It dies with this process, also
        // when a test crashes or times out: the child asks for that before it runs the daemon.
        int ready[2];
        // Both ends are close-on-exec; dup2 onto fd 3 in the child yields a descriptor without
        // that flag, so only fd 3 of the pipe reaches the daemon.
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        // Taken before fork so that the child can compare it with getppid().
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec: the parent has threads.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            // The log is opened in the child only, so the parent holds no descriptor of it.
            const int log = ::open(daemonLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            // stderr goes to the log file, and fd 3 becomes the write end the daemon prints its
            // address on.
            if (log < 0 || ::dup2(log, 2) < 0 || ::dup2(ready[1], 3) < 0) ::_exit(127);
            ::execve(program.c_str(), argv, environ);
            ::_exit(127);
        }
        ::close(ready[1]);
        // fork failed: the read end is closed too and up() stays false.
        if (pid_ < 0) {
            ::close(ready[0]);
            return;
        }
        // Waits up to 10000 ms for the first byte of the printed address. A daemon that exits
        // first closes fd 3, read returns 0, and up_ stays false.
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        up_ = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~PrivateBus()
    {
        // pid_ is positive only in the parent after a successful fork; the child is terminated and
        // then reaped so it does not linger.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool up() const { return up_; }

private:
    // Tries each PATH entry in order and returns the first executable dbus-daemon; with PATH unset
    // it searches "/usr/bin:/bin". For that fallback: ':' at 8 gives "/usr/bin", begin becomes 9,
    // no further ':' sets end to 13 for "/bin", and begin 14 ends the loop. The <= lets an empty
    // entry after a trailing ':' be tried as a bare relative name.
    static std::string daemonProgram()
    {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        for (std::size_t begin = 0; begin <= folders.size();) {
            const std::size_t end = std::min(folders.find(':', begin), folders.size());
            const auto candidate = std::filesystem::path(folders.substr(begin, end - begin)) / "dbus-daemon";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            begin = end + 1;
        }
        return {};
    }

    // -1 until a fork succeeds; 0 is only ever seen in the child.
    pid_t pid_ = -1;
    bool up_ = false;
};

// Stands in for avahi-daemon on the private bus: answers what avahi's client library asks
// (version, state, service browsers and resolvers) and announces the services a test scripts, with
// the signals the daemon would send. Everything D-Bus happens on its own thread; run() hands work to it.
class FakeAvahiDaemon {
public:
    // One announced service, keyed by name in services_; interface is matched against each
    // browser's interface.
    struct Service {
        std::string name, type;
        int interface;  // an interface index
        std::string address;
        std::uint16_t port;
    };

    // Opens a private connection and registers it. Exit on disconnect is turned off so that losing
    // the bus cannot end the test process. All incoming messages go to onMessage, and
    // NameOwnerChanged is subscribed to so departed clients can be forgotten. The name is
    // requested without queueing, so an existing owner makes the constructor throw.
    FakeAvahiDaemon()
    {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(busAddress().c_str(), &error);
        if (!connection_ || !dbus_bus_register(connection_, &error)) throw std::runtime_error("fake avahi: no bus");
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        dbus_connection_add_filter(connection_, &FakeAvahiDaemon::onMessage, this, nullptr);
        dbus_bus_add_match(connection_, "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'", nullptr);
        if (dbus_bus_request_name(connection_, "org.freedesktop.Avahi", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            throw std::runtime_error("fake avahi: name taken");
        // Alternates between up to 5 ms of reading, writing and dispatching, then the work run()
        // queued. This keeps every D-Bus call and every map access on this one thread.
        thread_ = std::thread([this] {
            while (!stopping_) {
                dbus_connection_read_write_dispatch(connection_, 5);
                std::vector<std::function<void()>> work;
                {
                    std::lock_guard lock(workMutex_);
                    work.swap(work_);
                }
                for (auto& task : work) task();
            }
        });
    }
    // Leaving the bus gives up the name: to the client, the daemon went away.
    ~FakeAvahiDaemon()
    {
        // The thread is joined before the connection is closed, so it never dispatches on a closed
        // connection.
        stopping_ = true;
        thread_.join();
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    FakeAvahiDaemon(const FakeAvahiDaemon&) = delete;
    FakeAvahiDaemon& operator=(const FakeAvahiDaemon&) = delete;

    // Capturing by reference holds because run() blocks until the task is done. Browsers already
    // open for a matching type and interface get ItemNew at once.
    void announce(const Service& service)
    {
        run([&] {
            services_[service.name] = service;
            for (const auto& [path, browser] : browsers_) {
                if (browses(browser, service)) browserEvent(path, browser, "ItemNew", service);
            }
        });
    }
    // The service is copied before it is erased, so the ItemRemove signals can still carry its
    // fields.
    void withdraw(const std::string& name)
    {
        run([&] {
            const Service service = services_.at(name);
            services_.erase(name);
            for (const auto& [path, browser] : browsers_) {
                if (browses(browser, service)) browserEvent(path, browser, "ItemRemove", service);
            }
        });
    }
    // Open resolvers of the service hear of it again: a new record, or a failure when there is none.
    void reresolve(const std::string& name, std::optional<std::pair<std::string, std::uint16_t>> addressAndPort)
    {
        run([&] {
            auto& service = services_.at(name);
            if (addressAndPort) std::tie(service.address, service.port) = *addressAndPort;
            for (const auto& [path, resolver] : resolvers_) {
                if (resolver.name == name) resolverEvent(path, resolver, addressAndPort ? &service : nullptr);
            }
        });
    }
    // Each open browser's interface index, in object path order; -1 is a browser opened for every
    // interface.
    std::vector<int> browsedInterfaces()
    {
        std::vector<int> interfaces;
        run([&] {
            for (const auto& [path, browser] : browsers_) interfaces.push_back(browser.interface);
        });
        return interfaces;
    }
    // Counts the resolvers no client has freed and no departed client left behind.
    std::size_t openResolvers()
    {
        std::size_t count = 0;
        run([&] { count = resolvers_.size(); });
        return count;
    }

private:
    // A browser or resolver a client opened: its unique bus name, the service type, the service
    // name (resolvers only) and the interface index, where -1 means all.
    struct Requester {
        std::string peer, type, name;
        int interface = -1;
    };

    // Queues the task and blocks until the fake's thread has run it. Calling it from that thread
    // would wait forever, since only that thread runs the queue.
    void run(std::function<void()> task)
    {
        std::promise<void> done;
        {
            std::lock_guard lock(workMutex_);
            work_.emplace_back([&] {
                task();
                done.set_value();
            });
        }
        done.get_future().wait();
    }

    // A browser opened with -1 matches a service of its type on any interface; otherwise the
    // indexes must be equal.
    static bool browses(const Requester& browser, const Service& service)
    {
        return browser.type == service.type && (browser.interface == -1 || browser.interface == service.interface);
    }

    // Signals go to the one client that asked, as avahi-daemon sends them.
    DBusMessage* signalTo(const std::string& path, const Requester& requester, const char* interface, const char* member)
    {
        // Addressed to the requester's unique name, so other clients on the bus do not receive it.
        DBusMessage* signal = dbus_message_new_signal(path.c_str(), interface, member);
        dbus_message_set_destination(signal, requester.peer.c_str());
        return signal;
    }
    void send(DBusMessage* message)
    {
        // dbus_connection_send only queues the message; the read_write_dispatch loop writes it
        // out, and the unref here drops this side's reference.
        dbus_connection_send(connection_, message, nullptr);
        dbus_message_unref(message);
    }

    // Arguments in this order: interface, protocol, name, type, domain "local" and flags 0, for
    // both ItemNew and ItemRemove.
    void browserEvent(const std::string& path, const Requester& browser, const char* member, const Service& service)
    {
        DBusMessage* signal = signalTo(path, browser, "org.freedesktop.Avahi.ServiceBrowser", member);
        const std::int32_t interface = service.interface, protocol = kProtoInet;
        const char *name = service.name.c_str(), *type = service.type.c_str(), *domain = "local";
        const std::uint32_t flags = 0;
        dbus_message_append_args(signal, DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol, DBUS_TYPE_STRING,
                                 &name, DBUS_TYPE_STRING, &type, DBUS_TYPE_STRING, &domain, DBUS_TYPE_UINT32, &flags,
                                 DBUS_TYPE_INVALID);
        send(signal);
    }

    // A null service yields Failure with a timeout error name. Otherwise Found carries the
    // service's interface and address with the fixed host "amp.local", then an empty array of byte
    // arrays added through an iterator, then the flags.
    void resolverEvent(const std::string& path, const Requester& resolver, const Service* service)
    {
        if (!service) {
            DBusMessage* signal = signalTo(path, resolver, "org.freedesktop.Avahi.ServiceResolver", "Failure");
            const char* error = "org.freedesktop.Avahi.TimeoutError";
            dbus_message_append_args(signal, DBUS_TYPE_STRING, &error, DBUS_TYPE_INVALID);
            send(signal);
            return;
        }
        DBusMessage* signal = signalTo(path, resolver, "org.freedesktop.Avahi.ServiceResolver", "Found");
        const std::int32_t interface = service->interface, protocol = kProtoInet, aprotocol = kProtoInet;
        const char *name = service->name.c_str(), *type = service->type.c_str(), *domain = "local",
                   *host = "amp.local", *address = service->address.c_str();
        const std::uint16_t port = service->port;
        const std::uint32_t flags = 0;
        dbus_message_append_args(signal, DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol, DBUS_TYPE_STRING,
                                 &name, DBUS_TYPE_STRING, &type, DBUS_TYPE_STRING, &domain, DBUS_TYPE_STRING, &host,
                                 DBUS_TYPE_INT32, &aprotocol, DBUS_TYPE_STRING, &address, DBUS_TYPE_UINT16, &port,
                                 DBUS_TYPE_INVALID);
        DBusMessageIter args, txt;
        dbus_message_iter_init_append(signal, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "ay", &txt);
        dbus_message_iter_close_container(&args, &txt);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
        send(signal);
    }

    // Every message on the connection passes through here: name owner changes, then method calls;
    // anything else is left for other handlers.
    static DBusHandlerResult onMessage(DBusConnection*, DBusMessage* message, void* userdata)
    {
        auto* self = static_cast<FakeAvahiDaemon*>(userdata);
        if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
            self->forgetPeerIfGone(message);
        } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
            self->answer(message);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    // A client that leaves the bus loses its browsers and resolvers: avahi-client does not free
    // them one by one when it goes.
    void forgetPeerIfGone(DBusMessage* signal)
    {
        // Only a change to an empty new owner, meaning the name was given up, counts; a signal
        // whose arguments don't parse is ignored. Every browser and resolver whose peer equals
        // that name is then erased.
        const char *name = "", *oldOwner = "", *newOwner = "";
        if (!dbus_message_get_args(signal, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                   DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) ||
            *newOwner != '\0')
            return;
        for (auto* objects : {&browsers_, &resolvers_}) {
            std::erase_if(*objects, [&](const auto& entry) { return entry.second.peer == name; });
        }
    }

    void answer(DBusMessage* call)
    {
        // The reply is created before dispatching on the member name. The object path matters only
        // to Free.
        const std::string member = dbus_message_get_member(call);
        const std::string path = dbus_message_get_path(call);
        Requester requester;
        requester.peer = dbus_message_get_sender(call);
        DBusMessage* reply = dbus_message_new_method_return(call);
        std::function<void()> after;

        // The client's version and state queries get fixed answers.
        if (member == "GetAPIVersion") {
            const std::uint32_t version = 0x0201;
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &version, DBUS_TYPE_INVALID);
        } else if (member == "GetState") {
            const std::int32_t running = 2;
            dbus_message_append_args(reply, DBUS_TYPE_INT32, &running, DBUS_TYPE_INVALID);
        } else if (member == "ServiceBrowserNew") {
            // Only the leading interface, protocol and type are read; the arguments after them are
            // not.
            const char* type = "";
            std::int32_t interface = 0, protocol = 0;
            dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol,
                                  DBUS_TYPE_STRING, &type, DBUS_TYPE_INVALID);
            requester.type = type;
            requester.interface = interface;
            // One counter numbers both browsers and resolvers, so no object path is ever handed
            // out twice.
            const std::string object = "/Client/ServiceBrowser" + std::to_string(++objects_);
            browsers_[object] = requester;
            const char* objectPath = object.c_str();
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &objectPath, DBUS_TYPE_INVALID);
            // object and requester are captured by value: the replay runs after this scope's reply
            // is sent, sending ItemNew for every stored service that matches.
            after = [this, object, requester] {
                for (const auto& [name, service] : services_) {
                    if (browses(requester, service)) browserEvent(object, requester, "ItemNew", service);
                }
            };
        } else if (member == "ServiceResolverNew") {
            // Resolvers also read the service name, which reresolve() and the replay below match
            // on.
            const char *name = "", *type = "";
            std::int32_t interface = 0, protocol = 0;
            dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &interface, DBUS_TYPE_INT32, &protocol,
                                  DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &type, DBUS_TYPE_INVALID);
            requester.name = name;
            requester.type = type;
            requester.interface = interface;
            const std::string object = "/Client/ServiceResolver" + std::to_string(++objects_);
            resolvers_[object] = requester;
            const char* objectPath = object.c_str();
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &objectPath, DBUS_TYPE_INVALID);
            // The new resolver at once gets Found when the name is stored, or Failure when it is
            // not.
            after = [this, object, requester] {
                const auto it = services_.find(requester.name);
                resolverEvent(object, requester, it == services_.end() ? nullptr : &it->second);
            };
        } else if (member == "Free") {
            // Erasing from both maps is harmless, since a path lives in at most one of them; an
            // unknown path changes nothing.
            browsers_.erase(path);
            resolvers_.erase(path);
        } else {
            // Any other call fails the running test and is answered with an UnknownMethod error
            // instead of the empty return.
            ADD_FAILURE() << "fake avahi-daemon: unexpected call " << member;
            dbus_message_unref(reply);
            reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, member.c_str());
        }
        send(reply);
        // After the reply, as the daemon does: the client learns the object's path from it.
        if (after) after();
    }

    // Sent as protocol, and for resolvers also as the address protocol, in every signal.
    static constexpr std::int32_t kProtoInet = 0;

    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex workMutex_;
    std::vector<std::function<void()>> work_;
    // On the fake's thread only.
    std::map<std::string, Service> services_;
    // Keyed by object path; both are reached only on the fake's thread, like services_.
    std::map<std::string, Requester> browsers_, resolvers_;
    int objects_ = 0;
};

// What a listener heard, in order; "+" found, "-" lost.
class Recorder {
public:
    // The callbacks capture this, so the Recorder must outlive every call the browser makes on
    // them.
    ServiceBrowser::Listener listener()
    {
        return {[this](const ServiceEndpoint& e) { add('+', e); }, [this](const ServiceEndpoint& e) { add('-', e); }};
    }
    // A copy taken under the lock, since callbacks append from the browser's thread.
    std::vector<std::pair<char, ServiceEndpoint>> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Polls for up to 10 s until at least count events have arrived; extra events still count as
    // success.
    bool waitFor(std::size_t count) const
    {
        return LogTest::eventually([&] { return events().size() >= count; }, 10s);
    }

private:
    void add(char what, const ServiceEndpoint& endpoint)
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(what, endpoint);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<char, ServiceEndpoint>> events_;
};

// Wall time of the action on the steady clock, truncated to whole milliseconds.
template <class Action>
std::chrono::milliseconds timed(Action&& action)
{
    const auto begin = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

// Upper bound for start, stop and destruction to count as prompt.
constexpr auto kPrompt = 2000ms;
// The two service types the browsers are started with in most tests.
const std::vector<std::string> kTypes{"_oca._tcp", "_ocasec._tcp"};

int loopbackIndex()
{
    return static_cast<int>(::if_nametoindex("lo"));
}

// ---- No D-Bus, as on a machine without avahi: every browser keeps to the same contract. ----

struct ContractCase {
    // Becomes the test name suffix through the instantiation's name generator.
    const char* name;
    std::function<std::unique_ptr<ServiceBrowser>()> make;
    int warnings;  // per browser, however often it is started
};

void PrintTo(const ContractCase& c, std::ostream* out)
{
    *out << c.name;
}

class Ocp1ServiceBrowserWithoutDaemon : public ::testing::TestWithParam<ContractCase> {};

// The first browser is started twice, stopped twice and started again, yet may warn only
// param.warnings times in all. A second browser destroyed while running adds exactly as many
// again, and neither one may report any endpoint.
TEST_P(Ocp1ServiceBrowserWithoutDaemon, StartsFindsNothingWarnsAtMostOnceAndStopsPromptly)
{
    const auto& param = GetParam();
    const LogTest::LogCounter log;
    Recorder heard;
    {
        auto browser = param.make();
        EXPECT_LT(timed([&] { browser->start(kTypes, heard.listener()); }), kPrompt);
        EXPECT_LT(timed([&] { browser->start({"_oca._tcp"}, heard.listener()); }), kPrompt);
        // Gives a background attempt time to log before stop() runs.
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(timed([&] { browser->stop(); }), kPrompt);
        EXPECT_LT(timed([&] { browser->stop(); }), kPrompt);
        browser->start(kTypes, heard.listener());  // restartable after stop
    }
    // Counted after the first browser's scope has ended, so its destructor has run.
    EXPECT_EQ(log.count(kDaemonWarning), param.warnings);

    // Destroyed while started, never stopped.
    auto second = param.make();
    second->start(kTypes, heard.listener());
    EXPECT_LT(timed([&] { second.reset(); }), kPrompt);
    EXPECT_EQ(log.count(kDaemonWarning), 2 * param.warnings);
    EXPECT_TRUE(heard.events().empty());
}

// The null browser never warns; each Avahi browser warns once, whether it is bound to all
// interfaces, to loopback or to an address no interface has.
INSTANTIATE_TEST_SUITE_P(
    Browsers, Ocp1ServiceBrowserWithoutDaemon,
    ::testing::Values(ContractCase{"Null", [] { return Ocp1Device::makeNullBrowser(); }, 0},
                      ContractCase{"AvahiEverywhere", [] { return Ocp1Device::makeAvahiBrowser(""); }, 1},
                      ContractCase{"AvahiOnLoopback", [] { return Ocp1Device::makeAvahiBrowser("127.0.0.1"); }, 1},
                      ContractCase{"AvahiOnAbsentAddress", [] { return Ocp1Device::makeAvahiBrowser("203.0.113.9"); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ocp1AvahiBrowser, TakesOnlyANumericInterfaceAddress)
{
    // A name, a host name, three parts, an octet above 255, five parts and a leading space are
    // rejected; IPv4 and IPv6 literals are accepted.
    for (const char* bad : {"eth0", "localhost", "192.168.1", "192.168.1.300", "1.2.3.4.5", " 127.0.0.1"}) {
        EXPECT_THROW(Ocp1Device::makeAvahiBrowser(bad), std::invalid_argument) << bad;
    }
    for (const char* good : {"127.0.0.1", "::1", "fe80::1", "203.0.113.9"}) {
        EXPECT_NO_THROW(Ocp1Device::makeAvahiBrowser(good)) << good;
    }
}

// ---- D-Bus up on the private socket: without avahi-daemon, then with the stand-in. ----

class Ocp1AvahiBrowserOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a daemon every test of this fixture is skipped rather than failed.
        if (!bus.up()) GTEST_SKIP() << "no dbus-daemon could be started (is it installed?)";
    }

    // Declared first, so the bus is up before the log counter and recorder exist and stays up
    // until after they are gone.
    PrivateBus bus;
    LogTest::LogCounter log;
    Recorder heard;
};

TEST_F(Ocp1AvahiBrowserOnBus, WaitsForTheDaemonWarningOnceThenFindsWhatItAnnounces)
{
    // Started before any Avahi owner exists on the bus: it warns once, despite two starts, and
    // then keeps waiting.
    auto browser = Ocp1Device::makeAvahiBrowser("");
    browser->start(kTypes, heard.listener());
    browser->start(kTypes, heard.listener());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.count(kDaemonWarning), 1);
    EXPECT_TRUE(heard.events().empty());

    // The daemon comes up later: the waiting client takes it.
    FakeAvahiDaemon daemon;
    daemon.announce({"Amp 1", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    ASSERT_TRUE(heard.waitFor(1));
    // The interface address is that of the interface the service was announced on, here loopback.
    EXPECT_EQ(heard.events()[0], std::make_pair('+', ServiceEndpoint{"Amp 1", "192.0.2.11", 50001, "127.0.0.1"}));
    EXPECT_EQ(log.count(kDaemonWarning), 1);
    EXPECT_LT(timed([&] { browser.reset(); }), kPrompt);  // never stopped, its thread running
}

TEST_F(Ocp1AvahiBrowserOnBus, ReportsServicesOfEachTypeFoundAndLost)
{
    FakeAvahiDaemon daemon;
    daemon.announce({"Amp 1", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    // A type the browser does not ask for: it never shows up, so the first wait ends with Amp 1
    // alone.
    daemon.announce({"Printer", "_ipp._tcp", loopbackIndex(), "192.0.2.99", 631});
    auto browser = Ocp1Device::makeAvahiBrowser("");
    browser->start(kTypes, heard.listener());
    ASSERT_TRUE(heard.waitFor(1));

    // Index 9999 belongs to no interface here, so Amp 2 is reported with an empty interface
    // address.
    daemon.announce({"Amp 2", "_ocasec._tcp", 9999, "192.0.2.12", 50002});  // an interface without address
    ASSERT_TRUE(heard.waitFor(2));
    daemon.withdraw("Amp 1");
    ASSERT_TRUE(heard.waitFor(3));
    const ServiceEndpoint amp1{"Amp 1", "192.0.2.11", 50001, "127.0.0.1"};
    const ServiceEndpoint amp2{"Amp 2", "192.0.2.12", 50002, ""};
    EXPECT_EQ(heard.events(), (std::vector<std::pair<char, ServiceEndpoint>>{{'+', amp1}, {'+', amp2}, {'-', amp1}}));
    // Amp 2's resolver stays open; Amp 1's is gone once it has been reported lost, leaving one.
    EXPECT_EQ(daemon.openResolvers(), 1u);  // the withdrawn service's resolver is freed
    EXPECT_EQ(log.count(kDaemonWarning), 0);

    // Nothing is reported once stop() returns, nor lost by stopping.
    browser->stop();
    daemon.announce({"Amp 3", "_oca._tcp", loopbackIndex(), "192.0.2.13", 50003});
    daemon.withdraw("Amp 2");
    std::this_thread::sleep_for(100ms);
    // Still the three events from before the stop.
    EXPECT_EQ(heard.events().size(), 3u);
}

TEST_F(Ocp1AvahiBrowserOnBus, ReportsAMovedOrUnresolvableServiceLostBeforeItIsFoundAgain)
{
    FakeAvahiDaemon daemon;
    daemon.announce({"Amp 1", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    auto browser = Ocp1Device::makeAvahiBrowser("");
    browser->start(kTypes, heard.listener());
    ASSERT_TRUE(heard.waitFor(1));

    // An unchanged record adds no event. The moved one gives a lost for the old endpoint and a
    // found for the new one, events 2 and 3.
    daemon.reresolve("Amp 1", std::make_pair(std::string("192.0.2.11"), std::uint16_t{50001}));  // unchanged
    daemon.reresolve("Amp 1", std::make_pair(std::string("192.0.2.21"), std::uint16_t{50009}));
    ASSERT_TRUE(heard.waitFor(3));
    // A failure reports the endpoint lost (4); the next Found reports it found again (5), and the
    // withdrawal reports it lost (6).
    daemon.reresolve("Amp 1", std::nullopt);
    ASSERT_TRUE(heard.waitFor(4));
    daemon.reresolve("Amp 1", std::make_pair(std::string("192.0.2.21"), std::uint16_t{50009}));
    ASSERT_TRUE(heard.waitFor(5));
    daemon.withdraw("Amp 1");
    ASSERT_TRUE(heard.waitFor(6));

    const ServiceEndpoint first{"Amp 1", "192.0.2.11", 50001, "127.0.0.1"};
    const ServiceEndpoint moved{"Amp 1", "192.0.2.21", 50009, "127.0.0.1"};
    EXPECT_EQ(heard.events(), (std::vector<std::pair<char, ServiceEndpoint>>{
                                  {'+', first}, {'-', first}, {'+', moved}, {'-', moved}, {'+', moved}, {'-', moved}}));
}

TEST_F(Ocp1AvahiBrowserOnBus, KeepsToTheInterfaceWithTheGivenAddress)
{
    FakeAvahiDaemon daemon;
    daemon.announce({"On loopback", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    daemon.announce({"Elsewhere", "_oca._tcp", 9999, "192.0.2.12", 50002});
    auto browser = Ocp1Device::makeAvahiBrowser("127.0.0.1");
    browser->start({"_oca._tcp"}, heard.listener());
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(daemon.browsedInterfaces(), std::vector<int>{loopbackIndex()});
    browser->stop();
    EXPECT_EQ(heard.events(), (std::vector<std::pair<char, ServiceEndpoint>>{
                                  {'+', {"On loopback", "192.0.2.11", 50001, "127.0.0.1"}}}));

    // An address no interface has yet: browsing goes everywhere, reports nothing until one has it.
    auto absent = Ocp1Device::makeAvahiBrowser("203.0.113.9");
    Recorder none;
    absent->start({"_oca._tcp"}, none.listener());
    // The fake still holds the earlier browser's objects until its client leaves the bus, so this
    // can take a moment to become just the one -1 entry.
    ASSERT_TRUE(LogTest::eventually([&] { return daemon.browsedInterfaces() == std::vector<int>{-1}; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(none.events().empty());
    // Nothing matched, so no resolver was opened either.
    EXPECT_EQ(daemon.openResolvers(), 0u);
}

TEST_F(Ocp1AvahiBrowserOnBus, ReportsEverythingLostWhenTheDaemonGoesAndFindsItAgainWhenItReturns)
{
    auto browser = Ocp1Device::makeAvahiBrowser("");
    const ServiceEndpoint amp1{"Amp 1", "192.0.2.11", 50001, "127.0.0.1"};
    {
        // Leaving this scope destroys the fake, which gives up the Avahi name.
        FakeAvahiDaemon daemon;
        daemon.announce({"Amp 1", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
        browser->start(kTypes, heard.listener());
        ASSERT_TRUE(heard.waitFor(1));
    }
    // The second event is Amp 1 lost, sent because the daemon went away.
    ASSERT_TRUE(heard.waitFor(2));
    // Gone for good, as far as the browser knows: its new client waits for a daemon.
    ASSERT_TRUE(LogTest::eventually([&] { return log.count(kDaemonWarning) == 1; }, 10s));
    FakeAvahiDaemon back;
    back.announce({"Amp 1", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    ASSERT_TRUE(heard.waitFor(3));
    EXPECT_EQ(heard.events(), (std::vector<std::pair<char, ServiceEndpoint>>{{'+', amp1}, {'-', amp1}, {'+', amp1}}));
    EXPECT_EQ(log.count(kDaemonWarning), 1);  // the gap, once
}

TEST_F(Ocp1AvahiBrowserOnBus, SurvivesAListenerThatThrowsOrStopsItsOwnBrowser)
{
    FakeAvahiDaemon daemon;
    auto browser = Ocp1Device::makeAvahiBrowser("");
    std::atomic<int> found{0};
    // The first callback throws; each later one calls stop() from the browser's own thread. onLost
    // is null, so the withdrawal calls nothing.
    browser->start({"_oca._tcp"}, {[&](const ServiceEndpoint& endpoint) {
                                       ++found;
                                       if (endpoint.name == "Thrower") throw std::runtime_error("listener failed");
                                       browser->stop();  // would wait for this very thread
                                   },
                                   nullptr});
    daemon.announce({"Thrower", "_oca._tcp", loopbackIndex(), "192.0.2.11", 50001});
    daemon.announce({"Stopper", "_oca._tcp", loopbackIndex(), "192.0.2.12", 50002});
    daemon.withdraw("Thrower");  // no onLost given: nothing to call
    daemon.announce({"Third", "_oca._tcp", loopbackIndex(), "192.0.2.13", 50003});
    // Counted as each call begins; logged once it has thrown.
    ASSERT_TRUE(LogTest::eventually([&] { return found == 3 && log.count("would wait for itself") == 2; }, 10s));
    EXPECT_EQ(log.count("listener failed"), 1);
    // A stop from outside still ends browsing within the prompt bound.
    EXPECT_LT(timed([&] { browser->stop(); }), kPrompt);
}

}  // namespace Ocp1BrowserTest
