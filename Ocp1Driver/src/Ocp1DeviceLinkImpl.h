#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Ocp1DeviceLink.h"

namespace Ocp1 {

// DeviceLink on Boost.Asio. The connection and the fetch live on strand_; what other threads touch
// is atomic or guarded by mutex_, as noted beside it.
class DeviceLinkImpl final : public DeviceLink, public std::enable_shared_from_this<DeviceLinkImpl> {
public:
    DeviceLinkImpl(boost::asio::io_context& io, LinkOptions options, std::weak_ptr<DeviceLinkListener> listener);

    void start() override;
    void stop() override;
    void call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
              Clock::time_point deadline, ReplyHandler handler) override;
    Reply callAndWait(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                      Clock::time_point deadline) override;
    LinkState state() const override { return state_.load(); }
    std::optional<DeviceIdentity> identity() const override;
    std::shared_ptr<const TreeSnapshot> snapshot() const override { return snapshot_; }
    std::optional<std::uint64_t> storeRead(ONo ono, PropertyID id, PropertyValue value,
                                           std::optional<PropertyValue> minimum, std::optional<PropertyValue> maximum,
                                           std::uint64_t seenVersion) override
    {
        return snapshot_->storeRead(ono, id, std::move(value), std::move(minimum), std::move(maximum), seenVersion);
    }
    bool markStale(ONo ono, PropertyID id, std::uint64_t seenVersion) override
    {
        return snapshot_->markStale(ono, id, seenVersion);
    }

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    using ErrorCode = boost::system::error_code;

    struct Request {
        ONo target = 0;
        MethodID method;
        std::uint8_t parameterCount = 0;
        Bytes parameters;
    };
    using BatchDone = std::function<void(std::vector<Reply>)>;
    struct Batch;
    // What one connection's fetch has gathered so far.
    struct Fetch;

    // ---- the connection
    void doConnect();
    void onConnect(std::uint64_t generation, std::error_code error);
    void onSessionClosed(std::uint64_t generation, CloseReason reason, const std::string& detail);
    // Ends the current connection (if any) and schedules the next attempt.
    void endConnection(const std::string& why);
    void scheduleReconnect();
    void doStop();

    // ---- the fetch, one step after the other; each step's replies come back on strand_
    void fetchIdentity();
    void onIdentity(std::vector<Reply> replies);
    void fetchTree();
    void onTree(std::vector<Reply> replies);
    // GetMembers on every block of one level of the tree, then on the blocks among their members.
    void fetchMembersOf(std::vector<ONo> blocks);
    void onMembers(std::vector<ONo> blocks, std::vector<Reply> replies);
    void fetchManagers();
    void onManagers(std::vector<Reply> replies);
    void fetchRoles();
    void onRoles(std::vector<Reply> replies);
    void fetchValues();
    void subscribe();
    void onSubscribed(const std::vector<ONo>& objects, std::vector<Reply> replies);
    // True (and the connection ended) when a reply shows the device stopped answering.
    bool abandonOnTimeout(const std::vector<Reply>& replies, const char* step);

    // Up to fetchWindow calls at a time on the current session; done gets the replies in request
    // order, unless the connection ended first.
    void runBatch(std::vector<Request> requests, BatchDone done);
    void feed(const std::shared_ptr<Batch>& batch);
    void onBatchReply(const std::shared_ptr<Batch>& batch, std::size_t index, Reply reply);

    void onNotification(std::uint64_t generation, const Message& message);

    void setState(LinkState state);
    // Hands a listener callback to the owner's queue; dropped once stopped.
    template <class Callback>
    void notify(const char* what, Callback&& callback);

    boost::asio::io_context& io_;
    Strand strand_;
    const LinkOptions options_;
    const std::weak_ptr<DeviceLinkListener> listener_;
    const std::shared_ptr<TreeSnapshot> snapshot_ = std::make_shared<TreeSnapshot>();

    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<LinkState> state_{LinkState::Offline};  // written on strand_

    mutable std::mutex mutex_;
    std::shared_ptr<Session> callable_;      // guarded by mutex_: the connected session, for call()
    std::optional<DeviceIdentity> identity_;  // guarded by mutex_

    // On strand_ only.
    std::uint64_t generation_ = 0;  // one per connection attempt: replies of older ones are dropped
    std::shared_ptr<Session> session_;
    std::unique_ptr<Fetch> fetch_;
    std::unordered_map<ONo, ClassKind> kinds_;  // of the tree in the snapshot, to read notifications
    boost::asio::steady_timer reconnectTimer_;
    unsigned failedAttempts_ = 0;  // since the last time Online
    std::minstd_rand random_;
};

}  // namespace Ocp1
