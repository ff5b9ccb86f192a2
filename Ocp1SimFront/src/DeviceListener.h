#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace Ocp1SimFront {

class FrontConnection;
class ServedDevice;

// The listening socket of one device on 127.0.0.1, and the connections it accepted. Opened while
// the device is online, closed (with every connection) while it is not. It reopens on the port it
// had, so that a controller finds the device where it was; failing that, on the port it was made
// for; failing that, on one of the system's choosing.
//
// Every member below the mutex is touched on the listener's strand only; open() and close() post there.
class DeviceListener : public std::enable_shared_from_this<DeviceListener> {
public:
    using Opened = std::function<void(std::uint16_t port)>;

    // preferredPort 0: a port of the system's choosing.
    DeviceListener(boost::asio::io_context& io, std::uint16_t preferredPort);

    // Serves `device` from now on; connections to a device served before are closed. opened(port)
    // runs on the io thread once the socket listens (not at all when no port could be had).
    void open(std::shared_ptr<ServedDevice> device, Opened opened);
    // Stops listening and closes every connection.
    void close();
    // The port while listening.
    std::optional<std::uint16_t> port() const;

private:
    void doOpen(std::shared_ptr<ServedDevice> device, const Opened& opened);
    void doClose();
    bool listenOn(std::uint16_t port);
    void doAccept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void closeConnections();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    const std::uint16_t preferredPort_;

    mutable std::mutex portMutex_;
    std::optional<std::uint16_t> listening_;  // guarded by portMutex_

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer backOff_;
    std::uint16_t lastPort_ = 0;
    std::uint64_t generation_ = 0;  // counts openings, so that a late accept of an earlier one is ignored
    std::shared_ptr<ServedDevice> device_;
    std::vector<std::weak_ptr<FrontConnection>> connections_;
};

}  // namespace Ocp1SimFront
