// Raw request bytes through header parsing, conversion, routing and the handler's body reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "DefaultHttpConnectionHandler.h"
#include "FakeHttpConnection.h"
#include "HttpRequestConversion.h"
#include "HttpService.h"
#include "Logger.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The lambda runs only on the first input, so logging is shut down once per process rather
    // than once per run.
    static bool quiet = [] {
        Common::shutdownLogging();  // no log files from the fuzzer
        return true;
    }();
    (void)quiet;

    http::request_parser<http::empty_body> parser;
    parser.body_limit(boost::none);
    // With eager off, put stops once the header is complete, so `used` counts only header bytes
    // and whatever follows is left for the handler to read as the body.
    parser.eager(false);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
    // Inputs whose header fails to parse or is still incomplete go no further.
    if (ec || !parser.is_header_done()) return 0;

    // Built once and reused by every input.
    static Common::HttpService service = [] {
        Common::HttpService s;
        s.setStopHandler([] {});
        s.addConnectionHandler(std::make_shared<Common::DefaultHttpConnectionHandler>());
        return s;
    }();
    auto connection = std::make_shared<Common::fakes::FakeHttpConnection>();
    // The bytes after the header become the fake connection's one chunk; the end-of-file error set
    // next is what it reports after that chunk.
    if (used < size) connection->chunks.emplace_back(reinterpret_cast<const char*>(data) + used, size - used);
    connection->readError = boost::asio::error::eof;
    service(Common::toHttpRequest(parser.get()), connection);
    return 0;
}
