/*
 * Stands in for an HTTP connection: it logs status, headers and every write, and answers reads
 * from the `chunks` queue. A read takes the front chunk, cut to the size asked for. With no chunk,
 * a read fails with `readError` if one is set, or else waits as `pendingRead` until `feed`
 * delivers bytes or `close` aborts it. Writes complete at once with `writeError`, or wait in
 * `heldWrites` for `completeWrite` while `holdWrites` is set.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>

#include "HttpRequest.h"
#include "IHttpConnection.h"

namespace Common::fakes {

// Records what a handler sends; serves scripted body chunks. Writes complete at once unless held.
class FakeHttpConnection : public IHttpConnection {
public:
    void setStatus(int httpStatus) override { status = httpStatus; }
    void setHeaders(const HttpHeaders& h) override { headers = h; }
    void setLongLived() override { longLived = true; }
    // As the real connection: a read that is waiting completes with an error.
    void close() override
    {
        closed = true;
        // The callback is moved out and cleared before it runs, so a read it starts from inside
        // can wait again without being wiped.
        if (pendingRead) {
            auto cb = std::move(pendingRead);
            pendingRead = nullptr;
            cb(boost::asio::error::operation_aborted, std::string());
        }
    }

    void read(std::size_t maxBytes, ReadCallback callback) override
    {
        // Only reads the handler asks for are logged here; a waiting read that `feed` serves goes
        // straight to `serve` and is not counted twice.
        readSizes.push_back(maxBytes);
        serve(maxBytes, std::move(callback));
    }

    void serve(std::size_t maxBytes, ReadCallback callback)
    {
        if (chunks.empty()) {
            if (readError) {
                callback(readError, std::string());
            } else {
                pendingRead = std::move(callback);
                pendingReadMax = maxBytes;
            }
            return;
        }
        std::string chunk = chunks.front();
        chunks.pop_front();
        // A chunk longer than the read is split: "abcdef" read with 4 gives "abcd" and leaves "ef"
        // at the front for the next read.
        if (chunk.size() > maxBytes) {
            chunks.push_front(chunk.substr(maxBytes));
            chunk.resize(maxBytes);
        }
        callback(ErrorCode(), chunk);
    }

    // Delivers bytes to a read that is waiting for them.
    void feed(const std::string& chunk)
    {
        chunks.push_back(chunk);
        if (pendingRead) {
            auto cb = std::move(pendingRead);
            pendingRead = nullptr;
            serve(pendingReadMax, std::move(cb));
        }
    }

    void write(std::string data, WriteCallback callback) override
    {
        writes.push_back(std::move(data));
        if (holdWrites) {
            heldWrites.push_back(std::move(callback));
        } else {
            callback(writeError);
        }
    }

    // Completes the oldest held write.
    void completeWrite(ErrorCode error = {})
    {
        // Needs at least one held write; callbacks complete in the order their writes were made.
        auto cb = std::move(heldWrites.front());
        heldWrites.pop_front();
        cb(error);
    }

    // Held callbacks keep their handler, which keeps this connection: drop them to end the cycle.
    void dropPending()
    {
        // The callbacks are discarded without being called.
        heldWrites.clear();
        pendingRead = nullptr;
    }

    std::string written() const
    {
        std::string all;
        for (const auto& w : writes) all += w;
        return all;
    }

    std::optional<int> status;
    std::optional<HttpHeaders> headers;
    std::vector<std::string> writes;
    std::vector<std::size_t> readSizes;
    std::deque<std::string> chunks;
    ErrorCode readError;
    ErrorCode writeError;
    bool longLived = false;
    bool closed = false;
    bool holdWrites = false;
    std::deque<WriteCallback> heldWrites;
    ReadCallback pendingRead;
    std::size_t pendingReadMax = 0;
};

inline HttpRequest makeRequest(const std::string& method, const std::string& target, HttpHeaders headers = {})
{
    HttpRequest r;
    r.method = method;
    r.destination = target;
    r.headers = std::move(headers);
    return r;
}

}  // namespace Common::fakes
