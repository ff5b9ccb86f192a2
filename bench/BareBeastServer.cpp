// Baseline for the HTTP benchmark: the same model as the service (one I/O thread, one request per
// connection, header read with Beast, graceful close) answering OPTIONS with the same bytes, but
// without the worker pool, routing and request handler in between.
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

const std::string optionsResponse =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS,PUT,GET,POST,DELETE\r\n"
    "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Key, X-Korvo-Event-Connection-ID\r\n"
    "Access-Control-Expose-Headers: *\r\n"
    "Content-Length: 0\r\n\r\n";

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket&& socket) : stream(std::move(socket)) {}
    // Runs after the write's handler releases the last reference, or right after a failed header
    // read; shutting down the send side first lets the peer see a clean end of stream.
    ~Session()
    {
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.socket().close(ec);
    }
    void start()
    {
        parser.body_limit(boost::none);
        http::async_read_header(stream, buffer, parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            // The empty handler's captured self keeps the stream and buffer alive until the whole
            // response has been written.
            net::async_write(self->stream, net::buffer(optionsResponse), [self](beast::error_code, std::size_t) {});
        });
    }

private:
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
};

void accept(tcp::acceptor& acceptor)
{
    acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(socket))->start();
        }
        // Re-arms even after an accept error, so one failed accept does not stop the server.
        accept(acceptor);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // Port 0 lets the system pick a free port; the chosen one is printed below.
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::stoi(argv[1])) : 0;
    net::io_context ioc(1);
    tcp::acceptor acceptor(ioc);
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    std::cout << "listening on " << acceptor.local_endpoint().port() << std::endl;
    accept(acceptor);
    ioc.run();
}
