/*
 * Passes an API request to the backend by method: GET and DELETE with the target only, PUT and
 * POST also with the body that was read. The result is sent without error text.
 */
#include "KorvoHttpRequestHandler.h"

#include <utility>

namespace Common {

KorvoHttpRequestHandler::KorvoHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                 APIProvider api)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), api(std::move(api))
{
}

void KorvoHttpRequestHandler::handleRequest()
{
    RequestResult result;
    responseBody.clear();
    const auto& method = getRequest().method;
    const auto& target = getRequest().destination;
    if (method == "GET") {
        result = api().handleGet(target);
    } else if (method == "DELETE") {
        result = api().handleDelete(target);
    } else if (method == "PUT") {
        result = api().handlePut(target, requestBody);
    } else if (method == "POST") {
        result = api().handlePost(target, requestBody);
    }
    // Any other method leaves the result default-constructed.
    respond(std::move(result), false);
}

}  // namespace Common
