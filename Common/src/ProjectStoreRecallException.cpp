/*
 * Carries a numeric cause and free-text details, from which fullMessage builds the reported
 * message.
 */
#include "ProjectStoreRecallException.h"

namespace Common {

ProjectStoreRecallException::ProjectStoreRecallException(int cause, std::string details)
    : cause_(cause), details_(std::move(details))
{
}

std::string ProjectStoreRecallException::fullMessage() const
{
    std::string message = "Project store/recall failed!";
    switch (cause_) {
    case NotImplemented:
        message += " Cause: Function Not implemented";
        break;
    case MalformedPayload:
        message += " Cause: Malformed payload";
        break;
    case ComponentError:
        message += " Cause: Component error";
        break;
    // Any cause not listed, InternalError included, is reported as an internal error.
    default:
        message += " Cause: Internal error";
        break;
    }
    if (!details_.empty()) message += " Details: " + details_;
    return message;
}

}  // namespace Common
