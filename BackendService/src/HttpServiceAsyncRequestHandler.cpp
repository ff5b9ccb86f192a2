/*
 * Base handler for requests. start() uses the method and Content-Length to decide whether to read
 * a body, reads it in chunks into requestBody, then runs handleRequest(). Any exception from
 * handleRequest() becomes a 400 or 500 answer. respond() builds CORS and content headers from a
 * RequestResult, and writeFrom() sends the body in pieces of at most writeChunkSize. Each read and
 * write callback holds a shared_ptr to the handler, which keeps it alive until the last callback.
 * Subclasses override handleRequest(), readsOptionalBody() and the error and completion hooks.
 */
#include "HttpServiceAsyncRequestHandler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "HttpHeaderSets.h"
#include "Logger.h"

namespace Common {
namespace {

std::string lowerCase(std::string text)
{
    // Casting through unsigned char avoids the undefined behaviour of tolower on negative char
    // values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What the client got wrong (a body the JSON library cannot read or that lacks what the route needs,
// a malformed or out-of-range value) rather than what the system failed at.
bool isMalformedInput(const std::exception& e)
{
    return dynamic_cast<const nlohmann::json::parse_error*>(&e) || dynamic_cast<const nlohmann::json::type_error*>(&e) ||
           dynamic_cast<const nlohmann::json::out_of_range*>(&e) ||
           dynamic_cast<const nlohmann::json::invalid_iterator*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
           dynamic_cast<const std::out_of_range*>(&e);
}

// Leading decimal digits; text without them counts as 0, values past the limit saturate.
std::uint64_t leadingDecimal(const std::string& text)
{
    std::uint64_t value = 0;
    // "42abc" gives 42. "abc", " 42" with a leading space, and "-5" give 0, because from_chars
    // accepts neither spaces nor signs for unsigned types. A 21-digit number gives UINT64_MAX.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    return end == text.data() ? 0 : value;
}

}  // namespace

HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler(HttpRequest request,
                                                               std::shared_ptr<IHttpConnection> connection)
    : request(std::move(request)), connection(std::move(connection))
{
}

void HttpServiceAsyncRequestHandler::start()
{
    // POST and PUT always need a body; other methods read one only if the subclass opts in through
    // readsOptionalBody.
    const bool bodyRequired = request.method == "POST" || request.method == "PUT";
    if (!bodyRequired && !readsOptionalBody(request.method)) {
        runHandleRequest();
        return;
    }
    std::uint64_t length = 0;
    for (const auto& [name, value] : request.headers) {
        // Header names are matched without regard to case, and the first Content-Length found
        // wins.
        if (lowerCase(name) == "content-length") {
            length = leadingDecimal(value);
            break;
        }
    }
    if (length == 0) {
        // POST and PUT without a body get no response; the connection closes with the handler.
        if (!bodyRequired) runHandleRequest();
        return;
    }
    // Too large: the answer is 413 with an empty body and Connection: close, and neither the body
    // nor handleRequest is ever reached.
    if (length > maxBodySize) {
        connection->setStatus(413);
        connection->setHeaders({{"Content-Length", "0"}, {"Connection", "close"}});
        return;
    }
    readBody(static_cast<std::size_t>(length));
}

void HttpServiceAsyncRequestHandler::readBody(std::size_t remaining)
{
    // Asks for the bytes still missing, and the connection may deliver fewer. For example, when 10
    // bytes are needed and a 4-byte chunk arrives, a further read of 6 follows.
    connection->read(remaining, [self = shared_from_this(), remaining](const IHttpConnection::ErrorCode& error,
                                                                        std::string chunk) {
        if (error) {
            self->onReadError(error);
            return;
        }
        self->requestBody += chunk;
        // Using >= also ends the read when a chunk is larger than the remainder asked for.
        if (chunk.size() >= remaining) {
            self->runHandleRequest();
        } else {
            self->readBody(remaining - chunk.size());
        }
    });
}

void HttpServiceAsyncRequestHandler::runHandleRequest()
{
    // A throwing route must neither end the process nor leave the client without an answer.
    std::optional<std::string> what;
    // Set only for the std::exception types that isMalformedInput recognises; anything else,
    // including non-std exceptions, gives 500.
    bool malformedInput = false;
    try {
        handleRequest();
        return;
    } catch (const std::exception& e) {
        what = e.what();
        malformedInput = isMalformedInput(e);
    } catch (...) {
    }
    KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed"
                     << (what ? ": " + *what : std::string("."));
    if (malformedInput) {
        respondToFailure(400, "Bad Request.");
    } else {
        respondToFailure(500, "Internal Server Error.");
    }
}

// By default only POST and PUT read a body; the subscription handler adds DELETE.
bool HttpServiceAsyncRequestHandler::readsOptionalBody(const std::string&) const
{
    return false;
}

// Ok answers get status 200. Any other status is mapped through toHttpStatus and, unless
// withErrorText is set, loses its body so that only the status and headers are sent.
void HttpServiceAsyncRequestHandler::respond(RequestResult result, bool withErrorText)
{
    responseBody = std::move(result.body);
    auto headers = makeCorsHeaders();
    int httpStatus = 200;
    if (result.status == RouteStatus::Ok) {
        // A route that names its own content type (a CSV table) has it alone.
        if (hasHeader(result.headers, "Content-Type")) {
            headers.emplace_back("Content-Length", std::to_string(responseBody.size()));
        } else {
            appendHeaders(headers, makeJsonContentHeaders(responseBody.size()));
        }
    } else {
        httpStatus = toHttpStatus(result.status);
        if (!withErrorText) responseBody.clear();
        appendHeaders(headers, makeTextContentHeaders(responseBody.size()));
    }
    // Route headers go last, after the CORS and content headers.
    appendHeaders(headers, result.headers);
    connection->setStatus(httpStatus);
    connection->setHeaders(headers);
    // An empty body skips the write, so onWriteComplete is called only when a body was sent.
    if (!responseBody.empty()) writeBody();
}

// Answers with the status, CORS headers and zero-length text headers only.
void HttpServiceAsyncRequestHandler::respondToFailure(int httpStatus, const std::string&)
{
    auto headers = makeCorsHeaders();
    appendHeaders(headers, makeTextContentHeaders(0));
    connection->setStatus(httpStatus);
    connection->setHeaders(headers);
}

void HttpServiceAsyncRequestHandler::handleRequest()
{
    if (request.method == "OPTIONS") {
        auto headers = makeCorsHeaders();
        headers.emplace_back("Content-Length", "0");
        connection->setStatus(200);
        connection->setHeaders(headers);
        return;
    }
    // Any method other than OPTIONS that reaches this base version gets 405 with this text and
    // Connection: close.
    static const std::string unserved = "Unable to serve request.";
    auto headers = makeTextContentHeaders(unserved.size());
    headers.emplace_back("Connection", "close");
    responseBody = unserved;
    connection->setStatus(405);
    connection->setHeaders(headers);
    writeBody();
}

// The base hooks do nothing; subclasses override them.
void HttpServiceAsyncRequestHandler::onReadError(const IHttpConnection::ErrorCode&) {}
void HttpServiceAsyncRequestHandler::onWriteError(const IHttpConnection::ErrorCode&) {}
void HttpServiceAsyncRequestHandler::onWriteComplete() {}

void HttpServiceAsyncRequestHandler::writeBody()
{
    writeFrom(responseBody, 0);
}

// The caller's string is captured by reference in every write callback, so it must live until
// writing ends.
void HttpServiceAsyncRequestHandler::writeBody(const std::string& body)
{
    writeFrom(body, 0);
}

void HttpServiceAsyncRequestHandler::writeFrom(const std::string& body, std::size_t offset)
{
    // Sends at most writeChunkSize bytes from offset. For example, a 10-byte body with chunk size
    // 4 goes out as 4, 4 and 2, and the callback with reached = 10 calls onWriteComplete.
    const std::size_t length = std::min(body.size() - offset, writeChunkSize);
    const std::size_t reached = offset + length;
    // `body` belongs to the handler, which the callback keeps alive.
    connection->write(body.substr(offset, length),
                      [self = shared_from_this(), &body, reached](const IHttpConnection::ErrorCode& error) {
                          if (error) {
                              self->onWriteError(error);
                          } else if (reached >= body.size()) {
                              self->onWriteComplete();
                          } else {
                              self->writeFrom(body, reached);
                          }
                      });
}

}  // namespace Common
