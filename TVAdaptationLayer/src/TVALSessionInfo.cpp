/*
 * Derives a stable session user id from the login name. The constructor takes the first of
 * USERNAME, USER and LOGNAME that is set, falling back to "unknown", and turns it into a
 * name-based SHA-1 UUID string.
 */
#include "TVALSessionInfo.h"

#include <cstdlib>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "Logger.h"

namespace TVAL {

TVALSessionInfo::TVALSessionInfo()
{
    const char* name = nullptr;
    for (const char* variable : {"USERNAME", "USER", "LOGNAME"}) {
        // The assignment inside the test keeps the value that was found; when no variable is set,
        // name stays nullptr after the loop.
        if ((name = std::getenv(variable)) != nullptr) break;
    }
    userId = userIdOf(name != nullptr ? name : "unknown");
    KORVO_LOG(Info) << "TVAL Session created, Session User ID: '" << userId << "'";
}

std::string TVALSessionInfo::userIdOf(const std::string& name)
{
    // The namespace is built once on first call, so the same name always yields the same id.
    static const auto sessionNamespace = boost::uuids::string_generator()("02010101-0101-0101-0100-010203040506");
    return boost::uuids::to_string(boost::uuids::name_generator_sha1(sessionNamespace)(name));
}

}  // namespace TVAL
