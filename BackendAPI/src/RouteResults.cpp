/*
 * Builds route results: a bare status, or Ok with a JSON body.
 */
#include "RouteResults.h"

#include <nlohmann/json.hpp>

#include "Routes.h"

namespace BackendAPI {

Common::RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

Common::RequestResult ok(const nlohmann::json& value)
{
    return {Common::RouteStatus::Ok, dumpJson(value), {}};
}

std::string dumpJson(const nlohmann::json& value)
{
    // No indentation; invalid UTF-8 is replaced instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace BackendAPI
