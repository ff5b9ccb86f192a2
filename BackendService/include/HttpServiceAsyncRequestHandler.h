#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "HttpRequest.h"
#include "IHttpConnection.h"

namespace Common {

// Serves one request: reads a PUT/POST body by its Content-Length, lets the subclass produce the
// response, writes the response body in chunks of at most 4096 bytes. Pending reads and writes keep
// the handler alive; when none remains it goes and the connection closes.
class HttpServiceAsyncRequestHandler : public std::enable_shared_from_this<HttpServiceAsyncRequestHandler> {
public:
    static constexpr std::size_t writeChunkSize = 4096;
    // Larger announced bodies are refused with 413 without being read.
    static constexpr std::size_t maxBodySize = 64u * 1024u * 1024u;

    HttpServiceAsyncRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection);
    virtual ~HttpServiceAsyncRequestHandler() = default;

    // Produces the whole response once the body (if any) is complete. Base: OPTIONS gets the CORS
    // headers, anything else 405 "Unable to serve request.".
    virtual void handleRequest();
    virtual void onReadError(const IHttpConnection::ErrorCode& error);
    virtual void onWriteError(const IHttpConnection::ErrorCode& error);
    virtual void onWriteComplete();

    void start();
    // Writes responseBody.
    void writeBody();

protected:
    // Writes `body` in writes of at most writeChunkSize bytes, each after the previous one completed,
    // then calls onWriteComplete (or onWriteError). `body` is a member of this handler and stays
    // unchanged until then.
    void writeBody(const std::string& body);

    // Answers with a route's result: success as JSON with status 200; a failure with the status its
    // code maps to and, when `withErrorText`, its text body (the native API sends none).
    void respond(RequestResult result, bool withErrorText);

    // Methods other than POST and PUT whose body is read when they announce one (none by default).
    virtual bool readsOptionalBody(const std::string& method) const;

    // The answer when handleRequest throws: 400 for malformed input, 500 otherwise. Base: the native
    // convention (CORS headers, text content headers with length 0, no body).
    virtual void respondToFailure(int httpStatus, const std::string& text);

    const HttpRequest& getRequest() const { return request; }
    const std::shared_ptr<IHttpConnection>& getConnection() const { return connection; }

    std::string requestBody;
    std::string responseBody;

private:
    void readBody(std::size_t remaining);
    void writeFrom(const std::string& body, std::size_t offset);
    void runHandleRequest();

    HttpRequest request;
    std::shared_ptr<IHttpConnection> connection;
};

}  // namespace Common
