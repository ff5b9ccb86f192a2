#include "HttpServer.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "Logger.h"

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace Common {

HttpServer::HttpServer(net::io_context& ioContext, HttpService& service, std::size_t workerThreads)
    : ioContext(ioContext),
      workers(workerThreads),
      entry(std::make_shared<const HttpConnection::Entry>(
          [&service](const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) {
              service(request, std::move(connection));
          })),
      acceptor(ioContext),
      acceptBackoff(ioContext),
      signals(ioContext, SIGINT, SIGTERM)
{
}

HttpServer::~HttpServer()
{
    workers.stop();
    workers.join();
}

void HttpServer::listen(const std::string& address, const std::string& port)
{
    try {
        tcp::resolver resolver(ioContext);
        const auto endpoint = resolver.resolve(address, port, tcp::resolver::passive)->endpoint();
        acceptor.open(endpoint.protocol());
        // Linux refuses a port that still has connections in TIME_WAIT unless this is set (Windows does
        // not): without it a restarted service could not listen for a minute. Two listeners stay impossible.
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Listening on '" << address << ":" << port << "' failed: " << e.what();
        throw std::runtime_error("Error listening on provided port.");
    }
    listening = true;
}

void HttpServer::run(const std::string& address, const std::string& port)
{
    listen(address, port);
    signals.async_wait([this](const boost::system::error_code& error, int) {
        if (!error) stop();
    });
    doAccept();
    ioContext.run();
}

void HttpServer::stop()
{
    if (!listening.exchange(false)) return;
    net::post(ioContext, [this] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        signals.cancel(ignored);
        acceptBackoff.cancel();
        ioContext.stop();
    });
}

void HttpServer::doAccept()
{
    // Only the main thread runs the I/O context, so its executor already serialises each socket's work.
    acceptor.async_accept(ioContext,
                          [this](const boost::system::error_code& error, tcp::socket socket) {
                              onAccept(error, std::move(socket));
                          });
}

void HttpServer::onAccept(const boost::system::error_code& error, tcp::socket socket)
{
    if (error == net::error::operation_aborted || !acceptor.is_open()) return;
    if (error) {
        // Out of descriptors and the like: back off instead of spinning on the failing accept.
        KORVO_LOG(Warning) << "Accept failed: " << error.message();
        acceptBackoff.expires_after(std::chrono::milliseconds(50));
        acceptBackoff.async_wait([this](const boost::system::error_code& e) {
            if (!e) doAccept();
        });
        return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpConnection>(std::move(socket), workers.get_executor(), entry)->start();
    doAccept();
}

}  // namespace Common
