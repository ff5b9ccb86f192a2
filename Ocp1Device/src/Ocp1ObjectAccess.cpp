/*
 * Resolves a proxy's object through the context's current binding and serves reads from the
 * snapshot or from the device over the link. It sends writes to the device, or stores them in the
 * instance's own snapshot while no link is bound. Every entry point first checks that the number
 * still names an object of the class the proxy was made for. Device reads and writes take the
 * snapshot version before the call and pass it to storeRead or markStale. writeOwn repeats a
 * device's checks locally before storing a value and raising its change through the context.
 */
#include "Ocp1ObjectAccess.h"

#include <type_traits>
#include <variant>

#include "Logger.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace Ocp1Device {

namespace Status = OCAModel::OcaStatusCode;
using Ocp1::LinkState;
using Ocp1::PropertyValue;

namespace {

using Clock = Ocp1::PropertyState::Clock;

// Value types whose getters answer the value's minimum and maximum after it.
bool isRanged(Ocp1::ValueType type)
{
    // Six numeric types count as ranged; bool, strings, lists and structures fall to the default.
    // read uses this to decide whether a reply may carry a minimum and a maximum after the value.
    switch (type) {
    case Ocp1::ValueType::Int32:
    case Ocp1::ValueType::Uint8:
    case Ocp1::ValueType::Uint16:
    case Ocp1::ValueType::Uint32:
    case Ocp1::ValueType::Uint64:
    case Ocp1::ValueType::Float32:
        return true;
    default:
        return false;
    }
}

// A ranged read needs both bounds in the snapshot as well as the value. For example, a value with
// no maximum stored is not known for ranged=true, which forces a device read or, with no device,
// DeviceError.
bool knownValue(const Ocp1::PropertyState* state, bool ranged)
{
    return state && state->value && (!ranged || (state->minimum && state->maximum));
}

// Whether a and b, numbers of one type, compare as less; false for anything else.
bool numericallyLess(const PropertyValue& a, const PropertyValue& b)
{
    // Values of different alternatives never compare here; a wrong type is caught by the index
    // check in refusedLocally instead.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            // bool is arithmetic but excluded, so bounds never refuse a bool; strings, lists and
            // structures reach the else branch and never refuse either.
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                return left < std::get<T>(b);
            } else {
                return false;
            }
        },
        a);
}

// Refuses a value whose type differs from the stored value's, or that falls below the minimum or
// above the maximum. For example, minimum -20 and value -30 (both Float32) give
// numericallyLess(-30, -20) true, so the value is refused. With no state for the property, only
// the switch check below can refuse.
bool refusedLocally(const Ocp1::ObjectInfo& object, Ocp1::PropertyID property, const PropertyValue& value)
{
    if (const Ocp1::PropertyState* state = object.property(property)) {
        if (state->value && state->value->index() != value.index()) return true;
        if (state->minimum && numericallyLess(value, *state->minimum)) return true;
        if (state->maximum && numericallyLess(*state->maximum, value)) return true;
    }
    // A switch takes only its enabled positions.
    if (Ocp1::isA(object.kind, Ocp1::ClassKind::Switch) && property == Ocp1::PropertyID{4, 1}) {
        // Property 4.3 must hold a std::vector<bool>, or no position is checked. With flags {true,
        // false, true}, position 1 is refused as disabled, and position 3 is refused because it is
        // not below the size 3.
        const Ocp1::PropertyState* enableds = object.property({4, 3});
        const auto* flags = enableds && enableds->value ? std::get_if<std::vector<bool>>(&*enableds->value) : nullptr;
        const auto* position = std::get_if<std::uint16_t>(&value);
        if (flags && position && (*position >= flags->size() || !(*flags)[*position])) return true;
    }
    return false;
}

}  // namespace

// Only number, kind and class ID are kept; each call looks the object up again in the binding's
// current snapshot.
ObjectAccess::ObjectAccess(ProxyContext& context, const Ocp1::ObjectInfo& object)
    : context_(context), ono_(object.ono), kind_(object.kind), classID_(object.classIdentification.classID)
{
}

OCAModel::OcaStatus ObjectAccess::object(Ocp1::ObjectInfo& out) const
{
    const auto binding = context_.binding();
    auto found = objectIn(*binding.snapshot, ono_);
    // BadONo covers both a number that is gone and a number now naming another class, so a proxy
    // never serves an object that replaced its own.
    if (!found || found->classIdentification.classID != classID_) return Status::BadONo;
    out = std::move(*found);
    return Status::OK;
}

OCAModel::OcaStatus ObjectAccess::members(std::vector<Ocp1::ObjectIdentification>& out) const
{
    const auto binding = context_.binding();
    const auto block = objectIn(*binding.snapshot, ono_);
    if (!block || block->classIdentification.classID != classID_) return Status::BadONo;
    out.clear();
    // Members missing from the snapshot are skipped rather than failing the call, so out can be
    // shorter than block->members.
    for (const Ocp1::ONo member : block->members) {
        if (const auto object = binding.snapshot->object(member)) out.push_back({member, object->classIdentification});
    }
    return Status::OK;
}

std::optional<Ocp1::MethodID> ObjectAccess::methodOf(Ocp1::Operation operation) const
{
    return Ocp1::methodOf(kind_, operation);
}

std::optional<Ocp1::Reply> ObjectAccess::send(const ProxyContext::Binding& binding, Ocp1::MethodID method,
                                              std::uint8_t parameterCount, Ocp1::Bytes parameters) const
{
    // Returning none lets each caller choose its own fallback: read serves the snapshot, write
    // answers DeviceError. The deadline is taken afresh from now plus callTimeout on every call.
    if (!binding.link || binding.link->state() == LinkState::Offline) return std::nullopt;
    try {
        return binding.link->callAndWait(ono_, method, parameterCount, std::move(parameters),
                                         Ocp1::Session::Clock::now() + context_.options().callTimeout);
    } catch (const Ocp1::BlockingCallOnIoThread&) {
        KORVO_LOG(Error) << "OCP.1 object " << ono_ << ": method " << method.defLevel << "." << method.methodIndex
                         << " called on the io thread, which must not wait; refused";
        return Ocp1::Reply::failed(Ocp1::StatusCode::ProcessingFailed);
    } catch (const Ocp1::EncodeError&) {
        return Ocp1::Reply::failed(Ocp1::StatusCode::ParameterError);  // parameters beyond a message
    }
}

std::optional<Ocp1::Reply> ObjectAccess::call(Ocp1::MethodID method, std::uint8_t parameterCount,
                                              Ocp1::Bytes parameters) const
{
    // A fresh binding is taken on each call, so a link bound or lost since construction is seen.
    return send(context_.binding(), method, parameterCount, std::move(parameters));
}

OCAModel::OcaStatus ObjectAccess::read(Ocp1::PropertyID property, bool ranged, Reading& out) const
{
    const auto binding = context_.binding();
    const auto object = objectIn(*binding.snapshot, ono_);
    if (!object || object->classIdentification.classID != classID_) return Status::BadONo;
    const Ocp1::PropertyState* state = object->property(property);
    // serve dereferences state->value and is only reached after knownValue(state, ranged) has
    // held.
    const auto serve = [&] {
        out = {*state->value, state->minimum.optional(), state->maximum.optional()};
        return Status::OK;
    };
    const auto serveKnown = [&] { return knownValue(state, ranged) ? serve() : Status::DeviceError; };
    // With no link bound the snapshot is the only source.
    if (!binding.link) return serveKnown();
    // A subscription keeps the value current; without one, a young value is good enough.
    if (knownValue(state, ranged) && !state->stale &&
        (object->subscribed || Clock::now() - state->updated < context_.options().readTtl)) {
        return serve();
    }

    // The getter comes from the class catalogue for this kind; a property with no getter, or an
    // operation with no method for the kind, gives NotImplemented.
    const auto info = Ocp1::propertyOf(kind_, property);
    const auto method = info && info->getter ? methodOf(*info->getter) : std::nullopt;
    if (!method) return Status::NotImplemented;
    // The version is read before the call, and storeRead receives it with the result.
    const std::uint64_t seen = binding.snapshot->version();
    const auto reply = send(binding, *method, 0, {});
    // The link is offline or absent, so the read falls back to the snapshot exactly as when
    // unbound.
    if (!reply) return serveKnown();
    if (reply->status != Ocp1::StatusCode::OK) return reply->status;
    Reading reading;
    try {
        Ocp1::Reader reader(reply->parameters);
        reading.value = Ocp1::readValue(reader, info->type);
        // Bounds are decoded only when the reply announces at least three parameters; a reply with
        // the value alone leaves them empty.
        if (isRanged(info->type) && reply->parameterCount >= 3) {
            reading.minimum = Ocp1::readValue(reader, info->type);
            reading.maximum = Ocp1::readValue(reader, info->type);
        }
    } catch (const Ocp1::DecodeError& e) {
        KORVO_LOG(Warning) << "OCP.1 object " << ono_ << ": unreadable reply to " << method->defLevel << "."
                           << method->methodIndex << ": " << e.what();
        return Status::BadFormat;
    }
    // Minimum and maximum are read together, so a maximum implies a minimum. getRanged
    // dereferences both, so a ranged read never returns OK without them.
    if (ranged && !reading.maximum) return Status::BadFormat;
    if (binding.linkView) {
        binding.link->storeRead(ono_, property, reading.value, reading.minimum, reading.maximum, seen);
    }
    out = std::move(reading);
    return Status::OK;
}

OCAModel::OcaStatus ObjectAccess::write(Ocp1::PropertyID property, Ocp1::Operation setter, PropertyValue value) const
{
    const auto binding = context_.binding();
    const auto object = objectIn(*binding.snapshot, ono_);
    if (!object || object->classIdentification.classID != classID_) return Status::BadONo;
    if (!binding.link) return writeOwn(context_, *binding.own, *object, property, std::move(value));

    const auto method = methodOf(setter);
    if (!method) return Status::NotImplemented;
    Ocp1::Writer writer;
    try {
        Ocp1::writeValue(writer, value);
    } catch (const Ocp1::EncodeError&) {
        return Status::ParameterError;  // no wire form: a text that is not UTF-8, a list too long
    }
    const std::uint64_t seen = binding.snapshot->version();
    // Encoding happens before anything is sent, so a value with no wire form never reaches the
    // device.
    const auto reply = send(binding, *method, 1, writer.take());
    // Unlike read, a write has no snapshot fallback when no device answers.
    if (!reply) return Status::DeviceError;
    // The value may have changed without a notification (an unsubscribed object, a device that does
    // not notify its own writes): read it again next time, unless a notification already told.
    if (reply->status == Ocp1::StatusCode::OK && binding.linkView) binding.link->markStale(ono_, property, seen);
    return reply->status;
}

OCAModel::OcaStatus writeOwn(ProxyContext& context, Ocp1::TreeSnapshot& own, const Ocp1::ObjectInfo& object,
                             Ocp1::PropertyID property, PropertyValue value)
{
    if (refusedLocally(object, property, value)) return Status::ParameterOutOfRange;
    try {
        Ocp1::Writer scratch;  // what a device could not be sent, it would not hold either
        Ocp1::writeValue(scratch, value);
    } catch (const Ocp1::EncodeError&) {
        return Status::ParameterError;
    }
    // An equal value returns OK without updating or raising anything, so listeners see no event
    // for a no-op write.
    if (const Ocp1::PropertyState* state = object.property(property); state && state->value == value) {
        return Status::OK;  // as a device: nothing changed, nothing to tell
    }
    // update yields the new snapshot version, which the raised change carries; without one the
    // property cannot be stored, and no event is raised.
    const auto version = own.update(object.ono, property, Ocp1::PropertyChangeType::CurrentChanged, value);
    if (!version) return Status::NotImplemented;
    Ocp1::PropertyChange change;
    change.emitter = object.ono;
    change.property = property;
    change.value = std::move(value);
    change.version = *version;
    context.raise(change);
    return Status::OK;
}

}  // namespace Ocp1Device
