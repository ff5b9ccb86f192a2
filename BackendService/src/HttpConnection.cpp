#include "HttpConnection.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "HttpRequestConversion.h"
#include "Logger.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace Common {
namespace {

// No progress on a request for this long ends the connection; event streams have no limit.
constexpr auto ioTimeout = std::chrono::seconds(30);
constexpr std::size_t readChunkSize = 16384;
// A response's writes count as done once queued, as long as no more than this waits to go out.
constexpr std::size_t maxQueuedBytes = 64 * 1024;

const std::string badRequestResponse =
    "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n"
    "Bad Request.";

bool isQuietEnd(const beast::error_code& error)
{
    return error == http::error::end_of_stream || error == http::error::partial_message ||
           error == beast::error::timeout || error == net::error::eof || error == net::error::operation_aborted ||
           error == net::error::connection_reset;
}

}  // namespace

HttpConnection::HttpConnection(net::ip::tcp::socket&& socket, net::any_io_executor workers,
                               std::shared_ptr<const Entry> entry)
    : stream(std::move(socket)), workers(std::move(workers)), entry(std::move(entry))
{
}

HttpConnection::~HttpConnection()
{
    // No operation is pending (each holds a reference): close gracefully so the peer gets all we wrote.
    beast::error_code ignored;
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

void HttpConnection::start()
{
    net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->doReadHeader(); });
}

void HttpConnection::armTimer()
{
    if (longLived) {
        stream.expires_never();
        return;
    }
    // Arming costs a system call, and a body goes out in many writes: within a second of the last
    // arming the deadline would move too little to matter.
    const auto now = std::chrono::steady_clock::now();
    if (now - armedAt < std::chrono::seconds(1)) return;
    armedAt = now;
    stream.expires_after(ioTimeout);
}

void HttpConnection::doReadHeader()
{
    parser.emplace();
    parser->body_limit(boost::none);  // the body is read raw by the request handler
    armTimer();
    http::async_read_header(stream, buffer, *parser,
                            [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                                self->onReadHeader(error);
                            });
}

void HttpConnection::onReadHeader(const ErrorCode& error)
{
    if (error) {
        if (!isQuietEnd(error)) enqueue(badRequestResponse, nullptr);
        return;
    }
    const auto& message = parser->get();
    HttpRequest request = toHttpRequest(message);
    beast::error_code ec;
    const auto remote = stream.socket().remote_endpoint(ec);
    if (!ec) {
        request.source = remote.address().to_string();
        request.sourcePort = remote.port();
    }
    expectContinue = expectsContinue(message);
    parser.reset();

    net::post(workers, [self = shared_from_this(), request = std::move(request)] { (*self->entry)(request, self); });
}

void HttpConnection::setStatus(int httpStatus)
{
    // Read when the headers are formatted, which the same caller requests afterwards.
    status.store(httpStatus, std::memory_order_relaxed);
}

void HttpConnection::setHeaders(const HttpHeaders& headers)
{
    net::dispatch(stream.get_executor(), [self = shared_from_this(), headers] {
        const int status = self->status.load(std::memory_order_relaxed);
        std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
        head += std::string(http::obsolete_reason(static_cast<http::status>(status)));
        head += "\r\n";
        for (const auto& [name, value] : headers) {
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
        head += "\r\n";
        self->enqueue(std::move(head), nullptr);
    });
}

void HttpConnection::setLongLived()
{
    net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->longLived = true; });
}

void HttpConnection::close()
{
    net::dispatch(stream.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        self->stream.cancel();
    });
}

void HttpConnection::read(std::size_t maxBytes, ReadCallback callback)
{
    net::dispatch(stream.get_executor(), [self = shared_from_this(), maxBytes, callback = std::move(callback)] {
        if (self->expectContinue) {
            self->expectContinue = false;
            self->enqueue("HTTP/1.1 100 Continue\r\n\r\n", nullptr);
        }
        if (self->buffer.size() > 0) {
            self->deliverBuffered(maxBytes, callback);
            return;
        }
        self->armTimer();
        self->stream.async_read_some(
            self->buffer.prepare(std::clamp<std::size_t>(maxBytes, 1, readChunkSize)),
            [self, maxBytes, callback](const beast::error_code& error, std::size_t bytes) {
                self->buffer.commit(bytes);
                if (error) {
                    net::post(self->workers, [callback, error] { callback(error, std::string()); });
                    return;
                }
                self->deliverBuffered(maxBytes, callback);
            });
    });
}

void HttpConnection::deliverBuffered(std::size_t maxBytes, const ReadCallback& callback)
{
    const std::size_t n = std::min(buffer.size(), maxBytes);
    std::string chunk(static_cast<const char*>(buffer.data().data()), n);
    buffer.consume(n);
    net::post(workers, [callback, chunk = std::move(chunk)]() mutable { callback(ErrorCode(), std::move(chunk)); });
}

void HttpConnection::write(std::string data, WriteCallback callback)
{
    net::dispatch(stream.get_executor(),
                  [self = shared_from_this(), data = std::move(data), callback = std::move(callback)]() mutable {
                      self->enqueue(std::move(data), std::move(callback));
                  });
}

// A response's body comes in chunks, each written once the one before has completed. Completing a
// chunk as soon as it is queued, while little waits, lets the next ones follow at once, and queued
// chunks leave together in one gathered write: a few system calls for a large body instead of one
// for every chunk, with no more than maxQueuedBytes held here. Event streams complete as written.
void HttpConnection::enqueue(std::string bytes, WriteCallback callback)
{
    if (writeError) {
        complete(std::move(callback), writeError);
        return;
    }
    queuedBytes += bytes.size();
    const bool doneWhenQueued = !longLived && queuedBytes <= maxQueuedBytes;
    writes.push_back({std::move(bytes), doneWhenQueued ? nullptr : std::move(callback)});
    if (!writing && !writeStarting) {
        // Started from the event loop, so that what is queued meanwhile goes in the same write.
        writeStarting = true;
        net::post(stream.get_executor(), [self = shared_from_this()] {
            self->writeStarting = false;
            if (!self->writing && !self->writes.empty()) self->doWrite();
        });
    }
    if (doneWhenQueued) complete(std::move(callback), ErrorCode());
}

void HttpConnection::doWrite()
{
    // Everything queued so far goes out in one gathered write.
    writing = true;
    inFlight.assign(std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()));
    writes.clear();
    std::vector<net::const_buffer> buffers;
    buffers.reserve(inFlight.size());
    for (const auto& w : inFlight) buffers.emplace_back(net::buffer(w.bytes));
    armTimer();
    net::async_write(stream, buffers, [self = shared_from_this()](const beast::error_code& error, std::size_t) {
        self->onWrite(error);
    });
}

void HttpConnection::onWrite(const ErrorCode& error)
{
    writing = false;
    if (error) writeError = error;
    auto written = std::move(inFlight);
    inFlight.clear();
    for (const auto& w : written) queuedBytes -= w.bytes.size();
    std::deque<PendingWrite> refused;
    if (writeError) {
        refused.swap(writes);
        for (const auto& w : refused) queuedBytes -= w.bytes.size();
    } else if (!writes.empty()) {
        doWrite();
    }
    for (auto& w : written) complete(std::move(w.callback), error);
    for (auto& w : refused) complete(std::move(w.callback), writeError);
}

// A response's next chunk is written from its write's completion: running that here, on the I/O
// thread, spares a round trip through the worker pool for every chunk. Event streams do more on
// completion (take their stream's lock, gather frames), so theirs go to the pool.
void HttpConnection::complete(WriteCallback callback, const ErrorCode& error)
{
    if (!callback) return;
    if (longLived) {
        net::post(workers, [callback = std::move(callback), error] { callback(error); });
    } else {
        callback(error);
    }
}

}  // namespace Common
