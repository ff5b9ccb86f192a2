#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "HttpConnection.h"
#include "HttpService.h"

namespace Common {

// Accepts connections on the calling thread's I/O context and hands every request to the
// HttpService entry on a pool of worker threads. One request per connection.
class HttpServer {
public:
    HttpServer(boost::asio::io_context& ioContext, HttpService& service, std::size_t workerThreads);
    ~HttpServer();

    // Blocks in the I/O loop until stop(); throws std::runtime_error("Error listening on provided port.").
    void run(const std::string& address, const std::string& port);
    // Any thread, any number of times: closes the listening socket and ends the I/O loop.
    void stop();

private:
    void listen(const std::string& address, const std::string& port);
    void doAccept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& ioContext;
    boost::asio::thread_pool workers;
    std::shared_ptr<const HttpConnection::Entry> entry;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptBackoff;
    boost::asio::signal_set signals;
    std::atomic<bool> listening{false};
};

}  // namespace Common
