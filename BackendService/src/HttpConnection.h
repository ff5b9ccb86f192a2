#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "HttpRequest.h"
#include "IHttpConnection.h"

namespace Common {

// One accepted socket. Socket work runs on the I/O context (one thread); completions are handed to
// the worker pool, but for the write completions of ordinary responses. At most one write is in
// flight; later writes queue behind it.
class HttpConnection : public IHttpConnection, public std::enable_shared_from_this<HttpConnection> {
public:
    using Entry = std::function<void(const HttpRequest&, std::shared_ptr<IHttpConnection>)>;

    HttpConnection(boost::asio::ip::tcp::socket&& socket, boost::asio::any_io_executor workers,
                   std::shared_ptr<const Entry> entry);
    ~HttpConnection() override;

    void start();

    void setStatus(int httpStatus) override;
    void setHeaders(const HttpHeaders& headers) override;
    void read(std::size_t maxBytes, ReadCallback callback) override;
    void write(std::string data, WriteCallback callback) override;
    void setLongLived() override;
    void close() override;

private:
    struct PendingWrite {
        std::string bytes;
        WriteCallback callback;
    };

    void doReadHeader();
    void onReadHeader(const ErrorCode& error);
    void deliverBuffered(std::size_t maxBytes, const ReadCallback& callback);
    void enqueue(std::string bytes, WriteCallback callback);
    void doWrite();
    void onWrite(const ErrorCode& error);
    void complete(WriteCallback callback, const ErrorCode& error);
    void armTimer();

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser;
    boost::asio::any_io_executor workers;
    std::shared_ptr<const Entry> entry;

    std::atomic<int> status{200};
    // I/O thread only from here on.
    bool expectContinue = false;
    std::chrono::steady_clock::time_point armedAt;  // when the I/O timeout was last set
    bool longLived = false;
    bool writing = false;
    bool writeStarting = false;  // a write is about to start from the event loop
    std::size_t queuedBytes = 0;  // in `writes` and `inFlight`
    std::deque<PendingWrite> writes;
    std::vector<PendingWrite> inFlight;
    ErrorCode writeError;
};

}  // namespace Common
