#include "HttpServiceAsyncRequestHandler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "HttpHeaderSets.h"
#include "Logger.h"

namespace Common {
namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Leading decimal digits; text without them counts as 0, values past the limit saturate.
std::uint64_t leadingDecimal(const std::string& text)
{
    std::uint64_t value = 0;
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
    const bool bodyRequired = request.method == "POST" || request.method == "PUT";
    if (!bodyRequired && !readsOptionalBody(request.method)) {
        runHandleRequest();
        return;
    }
    std::uint64_t length = 0;
    for (const auto& [name, value] : request.headers) {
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
    if (length > maxBodySize) {
        connection->setStatus(413);
        connection->setHeaders({{"Content-Length", "0"}, {"Connection", "close"}});
        return;
    }
    readBody(static_cast<std::size_t>(length));
}

void HttpServiceAsyncRequestHandler::readBody(std::size_t remaining)
{
    connection->read(remaining, [self = shared_from_this(), remaining](const IHttpConnection::ErrorCode& error,
                                                                        std::string chunk) {
        if (error) {
            self->onReadError(error);
            return;
        }
        self->requestBody += chunk;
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
    try {
        handleRequest();
        return;
    } catch (const nlohmann::json::parse_error& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(400, "Bad Request.");
    } catch (const nlohmann::json::type_error& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(400, "Bad Request.");
    } catch (const nlohmann::json::out_of_range& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(400, "Bad Request.");
    } catch (const std::invalid_argument& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(400, "Bad Request.");
    } catch (const std::out_of_range& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(400, "Bad Request.");
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed: " << e.what();
        respondToFailure(500, "Internal Server Error.");
    } catch (...) {
        KORVO_LOG(Error) << "Request '" << request.method << " " << request.destination << "' failed.";
        respondToFailure(500, "Internal Server Error.");
    }
}

bool HttpServiceAsyncRequestHandler::readsOptionalBody(const std::string&) const
{
    return false;
}

void HttpServiceAsyncRequestHandler::respond(RequestResult result, bool withErrorText)
{
    responseBody = std::move(result.body);
    auto headers = makeCorsHeaders();
    int httpStatus = 200;
    if (result.status == 0) {
        appendHeaders(headers, makeJsonContentHeaders(responseBody.size()));
    } else {
        httpStatus = toHttpStatus(result.status);
        if (!withErrorText) responseBody.clear();
        appendHeaders(headers, makeTextContentHeaders(responseBody.size()));
    }
    appendHeaders(headers, result.headers);
    connection->setStatus(httpStatus);
    connection->setHeaders(headers);
    if (!responseBody.empty()) writeBody();
}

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
    static const std::string unserved = "Unable to serve request.";
    auto headers = makeTextContentHeaders(unserved.size());
    headers.emplace_back("Connection", "close");
    responseBody = unserved;
    connection->setStatus(405);
    connection->setHeaders(headers);
    writeBody();
}

void HttpServiceAsyncRequestHandler::onReadError(const IHttpConnection::ErrorCode&) {}
void HttpServiceAsyncRequestHandler::onWriteError(const IHttpConnection::ErrorCode&) {}
void HttpServiceAsyncRequestHandler::onWriteComplete() {}

void HttpServiceAsyncRequestHandler::writeBody()
{
    writeFrom(0);
}

void HttpServiceAsyncRequestHandler::writeFrom(std::size_t offset)
{
    const std::size_t length = std::min(responseBody.size() - offset, writeChunkSize);
    const std::size_t reached = offset + length;
    connection->write(responseBody.substr(offset, length),
                      [self = shared_from_this(), reached](const IHttpConnection::ErrorCode& error) {
                          if (error) {
                              self->onWriteError(error);
                          } else if (reached >= self->responseBody.size()) {
                              self->onWriteComplete();
                          } else {
                              self->writeFrom(reached);
                          }
                      });
}

}  // namespace Common
