#pragma once

#include <string>

namespace TVAL {

// Who uses the service: a name-based identifier of the session user, fixed for the process.
class TVALSessionInfo {
public:
    // From USERNAME, else USER, else LOGNAME, else "unknown".
    TVALSessionInfo();
    const std::string& getUserId() const { return userId; }

    // The identifier of a user name: version 5 in the session namespace, lower-case text.
    static std::string userIdOf(const std::string& name);

private:
    std::string userId;
};

}  // namespace TVAL
