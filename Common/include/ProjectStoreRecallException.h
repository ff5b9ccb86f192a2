#pragma once

#include <exception>
#include <string>

namespace Common {

// Why a store or recall failed. what() stays the standard exception's text; fullMessage()
// and details() carry the description.
class ProjectStoreRecallException : public std::exception {
public:
    enum Cause : int { NotImplemented = 0, MalformedPayload = 1, ComponentError = 2, InternalError = 3 };

    ProjectStoreRecallException(int cause, std::string details);

    int cause() const { return cause_; }
    std::string details() const { return details_; }
    // "Project store/recall failed!" + the cause text + " Details: " + details (when there are any).
    std::string fullMessage() const;

private:
    int cause_;
    std::string details_;
};

}  // namespace Common
