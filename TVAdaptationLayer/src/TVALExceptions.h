#pragma once

#include <stdexcept>
#include <string>

namespace TVAL {

// The route does not exist.
class URLNotFoundException : public std::exception {};

// The route exists but does not offer the operation.
class UnsupportedOperationException : public std::exception {};

// Any failure inside a route; its message reaches the client.
class InternalErrorException : public std::runtime_error {
public:
    explicit InternalErrorException(const std::string& message) : std::runtime_error(message) {}
};

// A failure of a frame or channel. The standard description stays empty; the message is what
// callers report.
class TVALObjectException : public std::exception {
public:
    explicit TVALObjectException(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return ""; }
    const std::string& getMessage() const { return message; }

private:
    std::string message;
};

class TVALFrameException : public TVALObjectException {
public:
    TVALFrameException(std::string frameId, std::string message)
        : TVALObjectException(std::move(message)), frameId(std::move(frameId))
    {
    }
    const std::string& getFrameId() const { return frameId; }

private:
    std::string frameId;
};

class TVALChannelException : public TVALObjectException {
public:
    TVALChannelException(std::string channelId, std::string message)
        : TVALObjectException(std::move(message)), channelId(std::move(channelId))
    {
    }
    const std::string& getChannelId() const { return channelId; }

private:
    std::string channelId;
};

}  // namespace TVAL
