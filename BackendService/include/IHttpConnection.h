#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <boost/system/error_code.hpp>

#include "RequestResult.h"

namespace Common {

// One client connection carrying one request. Every operation may be called from any thread.
// Completions are delivered on the worker pool, except the write completions of a response that
// is not long-lived: those run on the connection's own thread and must be short (start the next
// write). The connection closes once the last reference goes and every queued write has gone out.
class IHttpConnection {
public:
    using ErrorCode = boost::system::error_code;
    using ReadCallback = std::function<void(const ErrorCode&, std::string chunk)>;
    using WriteCallback = std::function<void(const ErrorCode&)>;

    virtual ~IHttpConnection() = default;

    virtual void setStatus(int httpStatus) = 0;
    // Sends the status line and exactly these headers; call once, before any body write.
    virtual void setHeaders(const HttpHeaders& headers) = 0;
    // Next available body bytes, at most maxBytes.
    virtual void read(std::size_t maxBytes, ReadCallback callback) = 0;
    // Writes are sent in call order, one after another.
    virtual void write(std::string data, WriteCallback callback) = 0;
    // The response never ends by itself (event streams): no idle timeouts from here on.
    virtual void setLongLived() = 0;
    // Ends the connection now: pending reads and writes complete with an error.
    virtual void close() = 0;
};

}  // namespace Common
