/*
 * Answers one non-stream request by passing its method, target and, for PUT and POST, the body
 * already read, to the adaptation layer and replying with the layer's result. respondToFailure
 * sends a plain-text status reply carrying CORS headers.
 */
#include "TVALHttpRequestHandler.h"

#include <utility>

#include "HttpHeaderSets.h"
#include "TVAdaptationLayer.h"

namespace Common {

TVALHttpRequestHandler::TVALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                               std::shared_ptr<TVAL::TVAdaptationLayer> layer)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), layer(std::move(layer))
{
}

void TVALHttpRequestHandler::handleRequest()
{
    RequestResult result;
    responseBody.clear();
    const auto& method = getRequest().method;
    const auto& target = getRequest().destination;
    // For a method other than these four, result stays default-constructed and still goes to
    // respond.
    if (method == "GET") {
        result = layer->handleGet(target);
    } else if (method == "DELETE") {
        result = layer->handleDelete(target);
    } else if (method == "PUT") {
        result = layer->handlePut(target, requestBody);
    } else if (method == "POST") {
        result = layer->handlePost(target, requestBody);
    }
    respond(std::move(result), true);
}

void TVALHttpRequestHandler::respondToFailure(int httpStatus, const std::string& text)
{
    // Content-Length is taken from this same text, so the body writeBody sends matches the header.
    responseBody = text;
    auto headers = makeCorsHeaders();
    appendHeaders(headers, makeTextContentHeaders(responseBody.size()));
    getConnection()->setStatus(httpStatus);
    getConnection()->setHeaders(headers);
    writeBody();
}

}  // namespace Common
