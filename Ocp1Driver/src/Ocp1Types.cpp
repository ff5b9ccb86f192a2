/*
 * Maps each decode fault to a fixed message and builds DecodeError from that message. As a result,
 * the exception's what() text is exactly describe(fault), which is what the codec tests compare.
 */
#include "Ocp1Types.h"

#include <string>

namespace Ocp1 {

std::string_view describe(Fault fault)
{
    switch (fault) {
    case Fault::ReadPastEnd: return "value runs past the end of its bytes";
    case Fault::TrailingBytes: return "bytes left after the last value";
    case Fault::InvalidUtf8: return "string is not valid UTF-8";
    case Fault::StringPastEnd: return "string's code point count runs past the end of its bytes";
    case Fault::BadSync: return "message does not start with the sync byte";
    case Fault::BadVersion: return "protocol version 0";
    case Fault::SizeBelowHeader: return "message size below its 9 header bytes";
    case Fault::MessageTooLarge: return "message over 1 MiB";
    case Fault::UnknownType: return "unknown message type";
    case Fault::PduTooSmall: return "PDU size below its fixed fields";
    case Fault::PduOverrun: return "PDU runs past the end of its message";
    case Fault::MissingPdus: return "fewer PDUs than the message counts";
    case Fault::LeftOverBytes: return "bytes left after the PDUs the message counts";
    case Fault::KeepAliveCount: return "KeepAlive message without exactly one PDU";
    case Fault::KeepAliveSize: return "KeepAlive PDU neither 2 nor 4 bytes";
    case Fault::ParameterCount: return "unexpected parameter count";
    case Fault::UnexpectedEvent: return "event is not PropertyChanged";
    }
    // Reached only for a value outside the named enumerators, since every case above returns.
    return "unknown fault";
}

// Keeps the fault next to its message, so callers can branch on fault() instead of matching text.
DecodeError::DecodeError(Fault fault) : std::runtime_error(std::string(describe(fault))), fault_(fault) {}

}  // namespace Ocp1
