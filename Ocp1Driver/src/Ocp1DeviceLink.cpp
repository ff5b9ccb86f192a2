/*
 * Keeps one OCP.1 device connected and mirrored. All connection work runs on one strand. A Session
 * is created per attempt, and a successful connect starts a chain of steps: identity, tree,
 * managers, roles, values, then subscriptions. Each step is a batch of calls, at most fetchWindow
 * of them outstanding at once, and each finished batch starts the next step. The last step
 * publishes the objects to snapshot_ and goes Online. A timeout, a failed essential call or a
 * closed session goes through endConnection. It bumps generation_ so that late callbacks are
 * dropped, clears the connection's state and schedules a reconnect with backoff and jitter.
 * Proxies call through callable_ under mutex_. Notifications are decoded, applied to the snapshot
 * and handed to the listener through notify.
 */
#include "Ocp1DeviceLinkImpl.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <boost/asio/post.hpp>

#include "Logger.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace Ocp1 {

namespace {

// The delivery mode written into each AddSubscription request; the destination blob that follows
// it stays empty.
constexpr std::uint8_t kDeliveryModeNormal = 1;

// Turns a missing catalogue entry into a logic_error naming the operation. GetRole, for example,
// always resolves through Root.
MethodID methodFor(ClassKind kind, Operation operation)
{
    const auto method = methodOf(kind, operation);
    if (!method) throw std::logic_error("Ocp1 class catalogue: no method for " + std::string(nameOf(operation)));
    return *method;
}

// The managers every device has, for one that cannot list them.
std::vector<ObjectIdentification> fallbackManagers()
{
    // Only the device manager, at its fixed object number, with class version 0.
    return {{kDeviceManagerONo, {classInfo(ClassKind::DeviceManager).classID, 0}}};
}

// Getters of these answer value, min and max.
bool isRanged(ValueType type)
{
    // Used at the values step: when such a getter answers three parameters, the value is followed
    // by a minimum and a maximum of the same type.
    switch (type) {
    case ValueType::Int32:
    case ValueType::Uint8:
    case ValueType::Uint16:
    case ValueType::Uint32:
    case ValueType::Uint64:
    case ValueType::Float32:
        return true;
    default:
        return false;
    }
}

// Every value a getter reads, once per connection and then kept current by the subscription, so
// that reading a whole tree costs no round trip per object. The tree, roles and owners come from
// their own fetch steps.
bool fetchedByValueGetter(const ClassProperty& property)
{
    // Properties with no getter, such as ClassVersion, have nothing to call and are skipped.
    if (!property.info.getter) return false;
    switch (*property.info.getter) {
    case Operation::GetMembers:
    case Operation::GetRole:
    case Operation::GetOwner:
    case Operation::GetClassIdentification:
        return false;
    default:
        return true;
    }
}

// Item changes are not decoded as a whole value, since their parameters hold a single item.
bool isItemChange(PropertyChangeType type)
{
    return type == PropertyChangeType::ItemAdded || type == PropertyChangeType::ItemChanged ||
           type == PropertyChangeType::ItemDeleted;
}

// The change type is taken as the last byte of the parameters. Empty parameters, or a byte outside
// CurrentChanged..ItemDeleted, give no change type.
std::optional<PropertyChangeType> changeTypeOf(const PropertyChanged& changed)
{
    if (changed.valueAndChangeType.empty()) return std::nullopt;
    const std::uint8_t type = changed.valueAndChangeType.back();
    if (type < static_cast<std::uint8_t>(PropertyChangeType::CurrentChanged) ||
        type > static_cast<std::uint8_t>(PropertyChangeType::ItemDeleted)) {
        return std::nullopt;
    }
    return static_cast<PropertyChangeType>(type);
}

// Statuses that say the device has no such method: the fetch then takes another way.
bool notImplemented(Status status)
{
    // Either status means the device lacks the method, so the caller can fall back to another way
    // of fetching.
    return status == StatusCode::NotImplemented || status == StatusCode::BadMethod;
}

std::string endpointOf(const LinkOptions& options)
{
    return options.host + ":" + std::to_string(options.port);
}

}  // namespace

std::string_view describe(LinkState state)
{
    switch (state) {
    case LinkState::Offline: return "offline";
    case LinkState::NotReady: return "notready";
    case LinkState::Online: return "online";
    }
    return "unknown";
}

std::shared_ptr<DeviceLink> DeviceLink::create(boost::asio::io_context& io, LinkOptions options,
                                               std::weak_ptr<DeviceLinkListener> listener)
{
    // Each option is checked here so that a bad configuration throws invalid_argument to the
    // caller instead of failing later on the strand.
    if (options.host.empty()) throw std::invalid_argument("Ocp1::DeviceLink: no host");
    if (options.port == 0) throw std::invalid_argument("Ocp1::DeviceLink: no port");
    if (options.fetchWindow == 0) throw std::invalid_argument("Ocp1::DeviceLink: fetchWindow must be positive");
    // reconnectMin must be positive because the backoff shifts it left, and reconnectMax must not
    // be below it, since std::clamp needs the lower bound not above the upper.
    if (options.reconnectMin <= std::chrono::milliseconds::zero() || options.reconnectMax < options.reconnectMin) {
        throw std::invalid_argument("Ocp1::DeviceLink: reconnect times must be positive and ordered");
    }
    // Refuses what the sessions would refuse, now rather than at the first connection.
    Session::create(io, options.session);
    return std::make_shared<DeviceLinkImpl>(io, std::move(options), std::move(listener));
}

// Shared by every in-flight reply callback of one batch, so it lives until the last of them has
// run.
struct DeviceLinkImpl::Batch {
    // The generation_ at creation; replies from an older connection compare unequal and are
    // dropped.
    std::uint64_t generation = 0;
    std::vector<Request> requests;
    // Sized to the requests up front, so replies[i] always answers requests[i] whatever order the
    // replies arrive in.
    std::vector<Reply> replies;
    std::size_t next = 0;         // the first request not yet handed to the session
    std::size_t outstanding = 0;  // handed over, not yet answered
    // Called once, with all the replies; onBatchReply exchanges it for nullptr as it calls it.
    BatchDone done;
};

// Work state of one fetch chain: created in onConnect, dropped by onSubscribed or endConnection.
struct DeviceLinkImpl::Fetch {
    DeviceIdentity identity;
    // The device manager's properties the identity step read, so that the values step need not.
    std::vector<std::pair<Operation, PropertyValue>> identityValues;
    // Used when the root block's GetClassIdentification does not answer OK.
    ClassIdentification rootClass{classInfo(ClassKind::Block).classID, 0};
    // Members by container, in the device's order, as the tree calls read them.
    std::unordered_map<ONo, std::vector<ObjectIdentification>> members;
    std::unordered_set<ONo> seen;  // against a device that lists a block inside itself
    // The tree depth first, then the managers; filled by fetchManagers.
    std::vector<ObjectInfo> objects;
};

// The strand serialises every connection step and reply handler. random_ is seeded once from
// random_device and draws the reconnect jitter.
DeviceLinkImpl::DeviceLinkImpl(boost::asio::io_context& io, LinkOptions options,
                               std::weak_ptr<DeviceLinkListener> listener)
    : io_(io),
      strand_(boost::asio::make_strand(io)),
      options_(std::move(options)),
      listener_(std::move(listener)),
      reconnectTimer_(strand_),
      random_(std::random_device{}())
{
}

// Read under mutex_ because it is called from any thread, while onIdentity writes it on the
// strand.
std::optional<DeviceIdentity> DeviceLinkImpl::identity() const
{
    std::lock_guard lock(mutex_);
    return identity_;
}

// ---- listener callbacks

template <class Callback>
void DeviceLinkImpl::notify(const char* what, Callback&& callback)
{
    // The task holds the link strongly, so the link outlives a posted task. It checks stopped_
    // when it runs, which drops callbacks queued before stop. A listener that has gone away is
    // skipped. Exceptions are logged and swallowed so that a listener cannot break the caller.
    auto task = [self = shared_from_this(), what, callback = std::forward<Callback>(callback)] {
        if (self->stopped_) return;
        const auto listener = self->listener_.lock();
        if (!listener) return;
        try {
            callback(*listener);
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "OCP.1 link " << endpointOf(self->options_) << ": the " << what
                             << " callback threw: " << e.what();
        } catch (...) {
            KORVO_LOG(Error) << "OCP.1 link " << endpointOf(self->options_) << ": the " << what << " callback threw";
        }
    };
    // With a post function the listener runs wherever that function sends it; without one it runs
    // inline on the calling thread, which is the strand for every caller here.
    if (options_.post) {
        options_.post(std::move(task));
    } else {
        task();
    }
}

void DeviceLinkImpl::setState(LinkState state)
{
    // exchange returns the old state, so setting the same state twice logs and notifies only once.
    if (state_.exchange(state) == state) return;
    KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": " << describe(state);
    notify("state", [state](DeviceLinkListener& listener) { listener.onStateChanged(state); });
}

// ---- the connection

void DeviceLinkImpl::start()
{
    // Only the first call starts connecting; later calls do nothing.
    if (started_.exchange(true)) return;
    boost::asio::post(strand_, [self = shared_from_this()] { self->doConnect(); });
}

void DeviceLinkImpl::doConnect()
{
    if (stopped_) return;
    // Each attempt gets a new generation, and every callback of this session carries it, so a
    // callback of an abandoned session is recognised and dropped.
    const std::uint64_t generation = ++generation_;
    const std::weak_ptr<DeviceLinkImpl> weak = weak_from_this();
    // The callbacks hold the link weakly: it owns the session.
    SessionCallbacks callbacks;
    // Session callbacks may run on any thread, so each one posts back onto the strand before
    // touching the link.
    callbacks.onClosed = [weak, generation](CloseReason reason, const std::string& detail) {
        if (auto self = weak.lock()) {
            boost::asio::post(self->strand_, [self, generation, reason, detail] {
                self->onSessionClosed(generation, reason, detail);
            });
        }
    };
    callbacks.onNotification = [weak, generation](const Message& message) {
        if (auto self = weak.lock()) {
            boost::asio::post(self->strand_,
                              [self, generation, message] { self->onNotification(generation, message); });
        }
    };
    // A fresh session per attempt; the previous one was closed and released by endConnection.
    session_ = Session::create(io_, options_.session, std::move(callbacks));
    // The connect handler holds the link strongly, so the link stays alive until the attempt ends
    // either way.
    session_->connect(options_.host, options_.port, options_.connectTimeout,
                      [self = shared_from_this(), generation](std::error_code error) {
                          boost::asio::post(self->strand_,
                                            [self, generation, error] { self->onConnect(generation, error); });
                      });
}

void DeviceLinkImpl::onConnect(std::uint64_t generation, std::error_code error)
{
    // A stale generation means endConnection or doStop already moved on from this attempt.
    if (generation != generation_ || stopped_) return;
    if (error) {
        endConnection("cannot connect: " + error.message());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the fetch, so proxies can already call the device while the link is NotReady.
        callable_ = session_;
    }
    // A fresh Fetch, so nothing from a previous attempt leaks into this one.
    fetch_ = std::make_unique<Fetch>();
    setState(LinkState::NotReady);
    fetchIdentity();
}

void DeviceLinkImpl::onSessionClosed(std::uint64_t generation, CloseReason reason, const std::string& detail)
{
    if (generation != generation_ || stopped_) return;
    endConnection(std::string(describe(reason)) + ": " + detail);
}

void DeviceLinkImpl::endConnection(const std::string& why)
{
    // Failed attempts repeat every few seconds while a device is away: only a lost connection is news.
    if (state_ != LinkState::Offline) {
        KORVO_LOG(Info) << "OCP.1 link " << endpointOf(options_) << ": connection ended (" << why << ")";
    } else {
        KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": " << why;
    }
    // Replies of the old session still carry the old generation after this, and the batch and
    // notification handlers discard them.
    ++generation_;  // whatever the old connection still delivers is dropped
    {
        std::lock_guard lock(mutex_);
        // Cleared first, so proxy calls made from here on fail at once with DeviceError rather
        // than reaching a closing session.
        callable_.reset();
    }
    if (session_) session_->close();
    session_.reset();
    fetch_.reset();
    // Whatever the device had subscribed died with the connection; the next fetch subscribes
    // again.
    snapshot_->clearSubscriptions();
    setState(LinkState::Offline);
    scheduleReconnect();
}

// Example with reconnectMin 500 ms, reconnectMax 30 s and three earlier failures: base is
// min(30000, 500 << 3) = 4000 ms. Jitter makes it 3200 to 4800 ms, and the clamp keeps the result
// within 500 ms and 30 s.
void DeviceLinkImpl::scheduleReconnect()
{
    using std::chrono::milliseconds;
    // Capping the shift at 16 keeps reconnectMin << doublings from overflowing; by then
    // reconnectMax governs anyway.
    const unsigned doublings = std::min(failedAttempts_, 16u);
    // Reset only by onSubscribed, so backoff keeps growing until a connection completes its whole
    // fetch.
    ++failedAttempts_;
    const auto base = std::min<std::int64_t>(options_.reconnectMax.count(),
                                             options_.reconnectMin.count() << doublings);
    // Jitter keeps links that lost their devices together from coming back all at once.
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const auto delay = std::clamp(milliseconds(static_cast<std::int64_t>(static_cast<double>(base) * jitter(random_))),
                                  options_.reconnectMin, options_.reconnectMax);
    reconnectTimer_.expires_after(delay);
    // doStop cancels the timer; the wait then completes with an error and no new attempt starts.
    reconnectTimer_.async_wait([self = shared_from_this()](const ErrorCode& error) {
        if (!error) self->doConnect();
    });
}

void DeviceLinkImpl::stop()
{
    // exchange makes a second stop, from any thread, do nothing.
    if (stopped_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        // Cleared on the caller's thread, before the strand runs doStop, so calls made after stop
        // returns fail at once with ProcessingFailed.
        callable_.reset();
    }
    boost::asio::post(strand_, [self = shared_from_this()] { self->doStop(); });
}

void DeviceLinkImpl::doStop()
{
    // Drops every callback still queued for the current session.
    ++generation_;
    reconnectTimer_.cancel();
    // Calls in flight, the fetch's and the proxies', complete with ProcessingFailed.
    if (session_) session_->close();
    session_.reset();
    fetch_.reset();
    snapshot_->clearSubscriptions();
    // Set directly, without setState, so no state callback fires after stop.
    state_ = LinkState::Offline;
}

// ---- calls for proxies

void DeviceLinkImpl::call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                          Clock::time_point deadline, ReplyHandler handler)
{
    // The session is copied under the lock and called outside it, so a slow call never holds
    // mutex_.
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = callable_;
    }
    if (!session) {
        // DeviceError while disconnected, ProcessingFailed once stopped; the handler runs inline
        // on the caller's thread in both cases.
        handler(Reply::failed(stopped_ ? StatusCode::ProcessingFailed : StatusCode::DeviceError));
        return;
    }
    session->call(target, method, parameterCount, std::move(parameters), deadline, std::move(handler));
}

Reply DeviceLinkImpl::callAndWait(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                                  Clock::time_point deadline)
{
    // Waiting on a thread that runs the io_context would hold up the thread that has to deliver
    // the reply.
    if (io_.get_executor().running_in_this_thread()) throw BlockingCallOnIoThread();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = callable_;
    }
    if (!session) return Reply::failed(stopped_ ? StatusCode::ProcessingFailed : StatusCode::DeviceError);
    return session->callAndWait(target, method, parameterCount, std::move(parameters), deadline);
}

// ---- batches of fetch calls

void DeviceLinkImpl::runBatch(std::vector<Request> requests, BatchDone done)
{
    auto batch = std::make_shared<Batch>();
    // Taken on the strand at creation, so a batch whose connection ends before its replies arrive
    // is ignored.
    batch->generation = generation_;
    batch->replies.resize(requests.size());
    batch->requests = std::move(requests);
    batch->done = std::move(done);
    // An empty batch still completes asynchronously, on the strand, so done never runs inside
    // runBatch itself.
    if (batch->requests.empty()) {
        boost::asio::post(strand_, [self = shared_from_this(), batch] {
            if (batch->generation == self->generation_) batch->done({});
        });
        return;
    }
    feed(batch);
}

void DeviceLinkImpl::feed(const std::shared_ptr<Batch>& batch)
{
    // Keeps at most fetchWindow calls in flight. With a window of 8 and 20 requests, 8 go out at
    // once and each reply releases the next.
    while (batch->outstanding < options_.fetchWindow && batch->next < batch->requests.size()) {
        const std::size_t index = batch->next++;
        ++batch->outstanding;
        Request& request = batch->requests[index];
        // Each call's deadline counts from when it is sent, not from the start of the batch. The
        // parameters are moved out, so a request is sent only once.
        session_->call(request.target, request.method, request.parameterCount, std::move(request.parameters),
                       Clock::now() + options_.fetchTimeout,
                       [self = shared_from_this(), batch, index](Reply reply) {
                           boost::asio::post(self->strand_,
                                             [self, batch, index, reply = std::move(reply)]() mutable {
                                                 self->onBatchReply(batch, index, std::move(reply));
                                             });
                       });
    }
}

void DeviceLinkImpl::onBatchReply(const std::shared_ptr<Batch>& batch, std::size_t index, Reply reply)
{
    // A reply from an older connection changes nothing and does not restart feeding.
    if (batch->generation != generation_) return;
    batch->replies[index] = std::move(reply);
    --batch->outstanding;
    // Replies may arrive in any order; the batch completes only when every request has been sent
    // and every one answered.
    if (batch->next < batch->requests.size()) {
        feed(batch);
    } else if (batch->outstanding == 0) {
        // Clearing done releases whatever the completion captured once it has run, and a second
        // call to it is impossible.
        std::exchange(batch->done, nullptr)(std::move(batch->replies));
    }
}

// A single timed-out call ends the whole connection. Callers must return at once when this gives
// true, since fetch_ has been reset.
bool DeviceLinkImpl::abandonOnTimeout(const std::vector<Reply>& replies, const char* step)
{
    const bool timedOut = std::any_of(replies.begin(), replies.end(),
                                      [](const Reply& r) { return r.status == StatusCode::Timeout; });
    if (timedOut) endConnection(std::string("the device stopped answering (") + step + ")");
    return timedOut;
}

// ---- the fetch

void DeviceLinkImpl::fetchIdentity()
{
    const auto kind = ClassKind::DeviceManager;
    // replies[0] answers GetSerialNumber and replies[1] GetModelDescription, in request order.
    runBatch({{kDeviceManagerONo, methodFor(kind, Operation::GetSerialNumber), 0, {}},
              {kDeviceManagerONo, methodFor(kind, Operation::GetModelDescription), 0, {}}},
             [this](std::vector<Reply> replies) { onIdentity(std::move(replies)); });
}

void DeviceLinkImpl::onIdentity(std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "identity")) return;
    DeviceIdentity& identity = fetch_->identity;
    // Only a device without the method goes by its address: any other failure could be a lost
    // connection, and taking it for an empty serial would report the device as replaced.
    if (replies[0].status != StatusCode::OK && !notImplemented(replies[0].status)) {
        endConnection("GetSerialNumber answered status " + std::to_string(replies[0].status));
        return;
    }
    try {
        if (replies[0].status == StatusCode::OK) {
            Reader reader(replies[0].parameters);
            identity.serialNumber = reader.string();
            fetch_->identityValues.emplace_back(Operation::GetSerialNumber, identity.serialNumber);
        }
        // Any failure of the model description is tolerated: the identity just lacks a model.
        if (replies[1].status == StatusCode::OK) {
            Reader reader(replies[1].parameters);
            identity.model = std::get<Boxed<ModelDescription>>(readValue(reader, ValueType::ModelDescription)).get();
            fetch_->identityValues.emplace_back(Operation::GetModelDescription, identity.model);
        }
    } catch (const DecodeError& e) {
        endConnection(std::string("unreadable identity: ") + e.what());
        return;
    }
    // The serial number identifies the device; without one, the endpoint does, e.g. "ocp1:"
    // followed by host and port.
    identity.descriptor = identity.serialNumber;
    if (identity.descriptor.empty()) {
        identity.descriptor = "ocp1:" + endpointOf(options_);
        KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_)
                           << ": the device reports no serial number; known as " << identity.descriptor;
    }

    std::optional<DeviceIdentity> previous;
    {
        std::lock_guard lock(mutex_);
        // Swapped under the lock, since identity() may read it from another thread at the same
        // time.
        previous = std::exchange(identity_, identity);
    }
    // On the first connection there is no previous identity, so only a changed descriptor on a
    // later connection counts as a replacement.
    if (previous && previous->descriptor != identity.descriptor) {
        KORVO_LOG(Info) << "OCP.1 link " << endpointOf(options_) << ": device " << previous->descriptor
                        << " was replaced by " << identity.descriptor;
        // Nothing of the previous device may be served as this one's.
        snapshot_->clear();
        // Cleared so that notifications arriving before the new tree is known find no stale kind.
        kinds_.clear();
        notify("device replaced", [previous = *previous, identity](DeviceLinkListener& listener) {
            listener.onDeviceReplaced(previous, identity);
        });
    }
    notify("identity", [identity](DeviceLinkListener& listener) { listener.onIdentity(identity); });
    fetchTree();
}

void DeviceLinkImpl::fetchTree()
{
    const auto kind = ClassKind::Block;
    // replies[0] holds the recursive member list and replies[1] the root block's class
    // identification.
    runBatch({{kRootBlockONo, methodFor(kind, Operation::GetMembersRecursive), 0, {}},
              {kRootBlockONo, methodFor(kind, Operation::GetClassIdentification), 0, {}}},
             [this](std::vector<Reply> replies) { onTree(std::move(replies)); });
}

void DeviceLinkImpl::onTree(std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "tree")) return;
    try {
        if (replies[1].status == StatusCode::OK) {
            Reader reader(replies[1].parameters);
            fetch_->rootClass = reader.classIdentification();
        }
        const Reply& recursive = replies[0];
        // Without the recursive call, the tree is read one level at a time, starting from the root
        // block, which is marked seen so that it is never queued again.
        if (notImplemented(recursive.status)) {
            fetch_->seen.insert(kRootBlockONo);
            fetchMembersOf({kRootBlockONo});
            return;
        }
        if (recursive.status != StatusCode::OK) {
            endConnection("GetMembersRecursive answered status " + std::to_string(recursive.status));
            return;
        }
        Reader reader(recursive.parameters);
        // Each member is filed under its container in the order the device listed it; onManagers
        // later rebuilds the tree from these lists.
        for (const BlockMember& member : reader.list([](Reader& r) { return r.blockMember(); })) {
            fetch_->members[member.containerObjectNumber].push_back(member.memberObjectIdentification);
        }
    } catch (const DecodeError& e) {
        endConnection(std::string("unreadable tree: ") + e.what());
        return;
    }
    fetchManagers();
}

// One batch per level of the tree: all blocks found at one depth are asked together, and the
// blocks list pairs each reply with its block.
void DeviceLinkImpl::fetchMembersOf(std::vector<ONo> blocks)
{
    std::vector<Request> requests;
    const MethodID getMembers = methodFor(ClassKind::Block, Operation::GetMembers);
    for (ONo block : blocks) requests.push_back({block, getMembers, 0, {}});
    runBatch(std::move(requests), [this, blocks](std::vector<Reply> replies) {
        onMembers(blocks, std::move(replies));
    });
}

void DeviceLinkImpl::onMembers(std::vector<ONo> blocks, std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "block members")) return;
    std::vector<ONo> next;
    try {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (replies[i].status != StatusCode::OK) {
                endConnection("GetMembers of block " + std::to_string(blocks[i]) + " answered status " +
                              std::to_string(replies[i].status));
                return;
            }
            Reader reader(replies[i].parameters);
            auto members = reader.list([](Reader& r) { return r.objectIdentification(); });
            for (const ObjectIdentification& member : members) {
                // Only members whose nearest known class is a block are asked for members. seen
                // queues each block at most once, so a block that lists itself or an ancestor
                // still ends the descent.
                if (!isA(nearestKnownClass(member.classIdentification.classID).kind, ClassKind::Block)) continue;
                if (fetch_->seen.insert(member.ono).second) next.push_back(member.ono);
            }
            // Every member is kept, blocks or not, so the walk in onManagers places them all.
            fetch_->members[blocks[i]] = std::move(members);
        }
    } catch (const DecodeError& e) {
        endConnection(std::string("unreadable block members: ") + e.what());
        return;
    }
    // No new blocks at this depth means the tree is complete.
    if (next.empty()) {
        fetchManagers();
    } else {
        fetchMembersOf(std::move(next));
    }
}

void DeviceLinkImpl::fetchManagers()
{
    runBatch({{kDeviceManagerONo, methodFor(ClassKind::DeviceManager, Operation::GetManagers), 0, {}}},
             [this](std::vector<Reply> replies) { onManagers(std::move(replies)); });
}

void DeviceLinkImpl::onManagers(std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "managers")) return;
    std::vector<ObjectIdentification> managers;
    try {
        // Same rule as for the serial number: a missing method falls back, while any other failure
        // ends the connection.
        if (replies[0].status != StatusCode::OK && !notImplemented(replies[0].status)) {
            endConnection("GetManagers answered status " + std::to_string(replies[0].status));
            return;
        }
        if (replies[0].status == StatusCode::OK) {
            // OcaManagerDescriptor: ONo, name, class ID, class version.
            Reader reader(replies[0].parameters);
            managers = reader.list([](Reader& r) {
                ObjectIdentification manager;
                manager.ono = r.u32();
                // The manager's name is read only to move past it.
                r.string();
                manager.classIdentification.classID = r.classID();
                manager.classIdentification.version = r.u16();
                return manager;
            });
        } else {
            KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_)
                               << ": the device cannot list its managers; only the device manager is known";
            managers = fallbackManagers();
        }
    } catch (const DecodeError& e) {
        endConnection(std::string("unreadable managers: ") + e.what());
        return;
    }

    // The tree depth first from the root block, then the managers.
    Fetch& fetch = *fetch_;
    std::unordered_set<ONo> placed;
    // The first place wins. Returning false also stops walk from descending into a block a second
    // time, so a recursive listing that repeats or loops still ends.
    const auto add = [&](const ObjectIdentification& id, ONo owner) -> bool {
        if (!placed.insert(id.ono).second) {
            KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_) << ": object " << id.ono
                               << " is listed twice; the first place is kept";
            return false;
        }
        ObjectInfo object;
        object.ono = id.ono;
        object.classIdentification = id.classIdentification;
        object.kind = nearestKnownClass(id.classIdentification.classID).kind;
        object.owner = owner;
        fetch.objects.push_back(std::move(object));
        return true;
    };
    // A recursive lambda through its self parameter. The parent is held by index, not reference,
    // because push_back in add may reallocate fetch.objects.
    const auto walk = [&](const auto& self, ONo block, std::size_t at) -> void {
        const auto found = fetch.members.find(block);
        if (found == fetch.members.end()) return;
        for (const ObjectIdentification& member : found->second) {
            if (!add(member, block)) continue;
            // The parent records only members actually placed; a duplicate is skipped, together
            // with its own subtree.
            fetch.objects[at].members.push_back(member.ono);
            self(self, member.ono, fetch.objects.size() - 1);
        }
    };
    // The root block is placed first, with owner 0, so it sits at index 0, where walk starts.
    add({kRootBlockONo, fetch.rootClass}, 0);
    walk(walk, kRootBlockONo, 0);
    // A manager already placed by the tree is skipped with a warning instead of being added twice.
    for (const ObjectIdentification& manager : managers) add(manager, 0);
    // The member lists have been turned into fetch.objects and are not used again.
    fetch.members.clear();
    fetchRoles();
}

void DeviceLinkImpl::fetchRoles()
{
    std::vector<Request> requests;
    for (const ObjectInfo& object : fetch_->objects) {
        // One GetRole per object, in the order of fetch_->objects, so reply i belongs to object i.
        requests.push_back({object.ono, methodFor(object.kind, Operation::GetRole), 0, {}});
    }
    runBatch(std::move(requests), [this](std::vector<Reply> replies) { onRoles(std::move(replies)); });
}

void DeviceLinkImpl::onRoles(std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "roles")) return;
    // A missing role is not fatal; the object keeps an empty role.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ObjectInfo& object = fetch_->objects[i];
        try {
            if (replies[i].status != StatusCode::OK) {
                throw std::runtime_error("status " + std::to_string(replies[i].status));
            }
            Reader reader(replies[i].parameters);
            object.role = reader.string();
        } catch (const std::exception& e) {
            // Found by number only; its members' paths start from their own roles.
            KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_) << ": no role for object " << object.ono
                               << ": " << e.what();
        }
    }
    fetchValues();
}

void DeviceLinkImpl::fetchValues()
{
    // Records which object and property each request answers; reads[i] goes with requests[i] and
    // so with reply i.
    struct Read {
        std::size_t object;
        PropertyID property;
        ValueType type;
    };
    std::vector<Request> requests;
    std::vector<Read> reads;
    for (std::size_t i = 0; i < fetch_->objects.size(); ++i) {
        ObjectInfo& object = fetch_->objects[i];
        for (const ClassProperty& property : propertiesOf(object.kind)) {
            if (!fetchedByValueGetter(property)) continue;
            // The device manager's serial number and model were read at the identity step, so
            // those values are copied rather than asked for again.
            if (object.ono == kDeviceManagerONo && isA(object.kind, ClassKind::DeviceManager)) {
                const auto& known = fetch_->identityValues;
                const auto read = std::find_if(known.begin(), known.end(),
                                               [&](const auto& k) { return k.first == *property.info.getter; });
                if (read != known.end()) {
                    PropertyState state;
                    state.value = read->second;
                    object.properties.emplace_back(property.id, std::move(state));
                    continue;
                }
            }
            const auto method = methodOf(object.kind, *property.info.getter);
            // A property whose getter this class cannot resolve is left unread rather than ending
            // the fetch.
            if (!method) continue;
            requests.push_back({object.ono, *method, 0, {}});
            reads.push_back({i, property.id, property.info.type});
        }
    }
    runBatch(std::move(requests), [this, reads = std::move(reads)](std::vector<Reply> replies) {
        if (abandonOnTimeout(replies, "values")) return;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const Read& read = reads[i];
            ObjectInfo& object = fetch_->objects[read.object];
            // A failed read drops only that property; the object is published without it.
            if (replies[i].status != StatusCode::OK) {
                KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": object " << object.ono << " property "
                                 << read.property.defLevel << "." << read.property.propertyIndex
                                 << " not read: status " << int(replies[i].status);
                continue;
            }
            try {
                Reader reader(replies[i].parameters);
                PropertyState state;
                state.value = readValue(reader, read.type);
                // A ranged getter that answers three parameters carries value, minimum and
                // maximum; any other count leaves the range empty.
                if (replies[i].parameterCount == 3 && isRanged(read.type)) {
                    state.minimum = readValue(reader, read.type);
                    state.maximum = readValue(reader, read.type);
                }
                object.properties.emplace_back(read.property, std::move(state));
            } catch (const DecodeError& e) {
                KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_) << ": object " << object.ono
                                   << " property " << read.property.defLevel << "." << read.property.propertyIndex
                                   << " unreadable: " << e.what();
            }
        }
        // In before the subscriptions, so that no notification lands on the previous tree.
        kinds_.clear();
        // Maps each object to its class kind, so that notifications can find how to decode a
        // property's value.
        for (const ObjectInfo& object : fetch_->objects) kinds_.emplace(object.ono, object.kind);
        subscribe();
    });
}

void DeviceLinkImpl::subscribe()
{
    // The objects move into the snapshot below; fetch_ keeps nothing of them.
    std::vector<ObjectInfo> objects = std::exchange(fetch_->objects, {});
    const MethodID addSubscription = methodFor(ClassKind::SubscriptionManager, Operation::AddSubscription);
    std::vector<Request> requests;
    for (const ObjectInfo& object : objects) {
        Writer w;
        // Five parameters: the object's PropertyChanged event, our subscriber method, an empty
        // context, the delivery mode and an empty destination.
        w.event({object.ono, kPropertyChangedEvent});
        w.method(options_.subscriber);
        w.blob({});  // context
        w.u8(kDeliveryModeNormal);
        w.blob({});  // destination, for other delivery modes
        requests.push_back({kSubscriptionManagerONo, addSubscription, 5, w.take()});
    }
    std::vector<ONo> subscribed;
    for (const ObjectInfo& object : objects) subscribed.push_back(object.ono);
    // Published before the subscription replies arrive; objects become subscribed one by one as
    // their replies come back OK.
    snapshot_->replace(std::move(objects));
    runBatch(std::move(requests), [this, subscribed = std::move(subscribed)](std::vector<Reply> replies) {
        onSubscribed(subscribed, std::move(replies));
    });
}

void DeviceLinkImpl::onSubscribed(const std::vector<ONo>& objects, std::vector<Reply> replies)
{
    if (abandonOnTimeout(replies, "subscriptions")) return;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i].status == StatusCode::OK) {
            // Objects whose subscription was refused keep whatever subscribed flag the snapshot
            // gave them.
            snapshot_->setSubscribed(objects[i], true);
        } else {
            ++refused;
        }
    }
    if (refused > 0) {
        KORVO_LOG(Warning) << "OCP.1 link " << endpointOf(options_) << ": " << refused << " of " << replies.size()
                           << " objects refused a subscription; their values are read when asked";
    }
    fetch_.reset();
    // A completed fetch resets the backoff, so the next loss retries after reconnectMin.
    failedAttempts_ = 0;
    // Online only once every step has run, subscriptions included.
    setState(LinkState::Online);
}

// ---- notifications

void DeviceLinkImpl::onNotification(std::uint64_t generation, const Message& message)
{
    // Checks the generation, like the connection handlers, so a notification from an abandoned
    // session is dropped.
    if (generation != generation_ || stopped_) return;
    if (message.type != MessageType::Notification) {
        KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": ignored a message of type "
                         << int(message.type);
        return;
    }
    for (const Notification& notification : message.notifications()) {
        PropertyChanged changed;
        try {
            // The event names the emitter; the target may be the emitter or our subscriber.
            changed = decodePropertyChanged(notification);
        } catch (const DecodeError& e) {
            KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": ignored a notification: " << e.what();
            continue;
        }
        // The change type ends the parameters whatever the value, so it reads even when the value
        // does not: a property we do not know, or a list item change, which carries one item.
        const auto changeType = changeTypeOf(changed);
        if (!changeType) {
            KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": ignored a notification without a "
                             << "valid change type";
            continue;
        }
        PropertyChange change;
        change.emitter = changed.event.emitterONo;
        change.property = changed.propertyID;
        change.changeType = *changeType;
        // An emitter missing from the tree, or a property unknown to its class, leaves the value
        // empty; the change still reaches the snapshot and the listener.
        const auto kind = kinds_.find(change.emitter);
        const auto info = kind != kinds_.end() ? propertyOf(kind->second, change.property) : std::nullopt;
        if (info && !isItemChange(*changeType)) {
            try {
                change.value = readPropertyValue(changed, [&](Reader& r) { return readValue(r, info->type); }).first;
            } catch (const DecodeError& e) {
                KORVO_LOG(Debug) << "OCP.1 link " << endpointOf(options_) << ": object " << change.emitter
                                 << " sent an unreadable value: " << e.what();
            }
        }
        // The snapshot numbers the change; when update gives no version, the change carries 0.
        change.version = snapshot_->update(change.emitter, change.property, change.changeType, change.value).value_or(0);
        notify("property changed", [change = std::move(change)](DeviceLinkListener& listener) {
            listener.onPropertyChanged(change);
        });
    }
}

}  // namespace Ocp1
