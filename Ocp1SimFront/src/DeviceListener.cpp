/*
 * Runs one device's loopback listener. open() and close() post to the strand, where doOpen picks a
 * port and starts the accept loop, and doClose tears the loop down together with every accepted
 * connection. doOpen tries the port it last bound, then the preferred one, then 0, and records the
 * bound port in lastPort_ and, under portMutex_, in listening_ for port(). Each opening and each
 * close bumps generation_, and accept and back-off completions that carry an older generation do
 * nothing, so work from before a reopen cannot start a second accept loop. Accepted sockets become
 * FrontConnections that are held only weakly here.
 */
#include "DeviceListener.h"

#include <fcntl.h>

#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include "FrontConnection.h"
#include "Logger.h"

namespace Ocp1SimFront {

namespace {

// An accept that failed for a reason other than closing is retried after a pause, never at once:
// a persistent error (no file descriptors left) would otherwise spin.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

// Adds FD_CLOEXEC and keeps the descriptor's other flags; if the flags cannot be read, the
// descriptor is left unchanged.
void keepFromChildren(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

DeviceListener::DeviceListener(boost::asio::io_context& io, std::uint16_t preferredPort)
    : io_(io),
      strand_(boost::asio::make_strand(io)),
      preferredPort_(preferredPort),
      acceptor_(strand_),
      backOff_(strand_)
{
}

void DeviceListener::open(std::shared_ptr<ServedDevice> device, Opened opened)
{
    // The captured shared pointer keeps the listener alive until the posted work has run on the
    // strand.
    boost::asio::post(strand_, [self = shared_from_this(), device = std::move(device), opened = std::move(opened)] {
        self->doOpen(device, opened);
    });
}

void DeviceListener::close()
{
    boost::asio::post(strand_, [self = shared_from_this()] { self->doClose(); });
}

std::optional<std::uint16_t> DeviceListener::port() const
{
    std::lock_guard lock(portMutex_);
    return listening_;
}

void DeviceListener::doOpen(std::shared_ptr<ServedDevice> device, const Opened& opened)
{
    // A different device first loses the old device's connections. The same device, already
    // listening, returns below without calling opened.
    if (device_ != device) {
        closeConnections();
        device_ = std::move(device);
    }
    if (acceptor_.is_open()) return;

    // Example: lastPort_ 5000 and preferredPort_ 5000 give {5000, 0}; a first opening with
    // preferredPort_ 0 gives just {0}.
    std::vector<std::uint16_t> candidates;
    if (lastPort_ != 0) candidates.push_back(lastPort_);
    if (preferredPort_ != 0 && preferredPort_ != lastPort_) candidates.push_back(preferredPort_);
    candidates.push_back(0);
    for (const auto port : candidates) {
        if (listenOn(port)) break;
    }
    if (!acceptor_.is_open()) return;

    boost::system::error_code error;
    // Reads the port actually bound, which differs from the candidate when that candidate was 0.
    lastPort_ = acceptor_.local_endpoint(error).port();
    {
        std::lock_guard lock(portMutex_);
        listening_ = lastPort_;
    }
    ++generation_;
    doAccept();
    if (opened) opened(lastPort_);
}

bool DeviceListener::listenOn(std::uint16_t port)
{
    // Bound to loopback only, so only local processes can connect.
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    // A process started by ours (a test starting the service) must not keep the port open after we close it.
    if (!error) keepFromChildren(acceptor_.native_handle());
    // A port we listened on before may still have connections in TIME_WAIT.
    if (!error) acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error) return true;
    KORVO_LOG(Warning) << "OCP.1 front: cannot listen on 127.0.0.1:" << port << ": " << error.message();
    boost::system::error_code ignored;
    // A partly set-up acceptor is closed so that the next candidate starts afresh and doOpen's
    // is_open() test means success.
    acceptor_.close(ignored);
    return false;
}

void DeviceListener::doClose()
{
    // Bumping first makes the aborted accept and any pending back-off wait return without acting.
    ++generation_;
    backOff_.cancel();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    {
        std::lock_guard lock(portMutex_);
        listening_.reset();
    }
    closeConnections();
    device_.reset();
}

void DeviceListener::doAccept()
{
    // Each accepted socket is given a strand of its own, which FrontConnection uses as its
    // executor.
    acceptor_.async_accept(boost::asio::make_strand(io_),
                           [self = shared_from_this(), generation = generation_](
                               const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
                               if (generation != self->generation_) return;  // of an earlier opening
                               self->onAccept(error, std::move(socket));
                           });
}

void DeviceListener::onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket)
{
    if (!acceptor_.is_open()) return;
    if (error) {
        if (error == boost::asio::error::operation_aborted) return;
        KORVO_LOG(Warning) << "OCP.1 front: accept on port " << lastPort_ << " failed: " << error.message();
        backOff_.expires_after(kAcceptBackOff);
        // The retry checks the generation again, so a close during the pause ends the loop.
        backOff_.async_wait([self = shared_from_this(), generation = generation_](const boost::system::error_code& e) {
            if (!e && generation == self->generation_) self->doAccept();
        });
        return;
    }
    keepFromChildren(socket.native_handle());
    auto connection = std::make_shared<FrontConnection>(std::move(socket), device_);
    // Expired entries are pruned on each accept, so the list does not grow with finished
    // connections.
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    connection->start();
    doAccept();
}

void DeviceListener::closeConnections()
{
    for (const auto& weak : connections_) {
        // Only live connections are asked to close; close() posts to each connection's strand, and
        // the list is emptied either way.
        if (auto connection = weak.lock()) connection->close();
    }
    connections_.clear();
}

}  // namespace Ocp1SimFront
