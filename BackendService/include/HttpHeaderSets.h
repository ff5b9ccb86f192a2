#pragma once

#include <cstddef>
#include <string>

#include "RequestResult.h"

namespace Common {

// The four CORS headers every answer of both APIs starts with.
HttpHeaders makeCorsHeaders();
// "Content-Type" then "Content-Length".
HttpHeaders makeContentHeaders(const std::string& type, std::size_t length);
HttpHeaders makeJsonContentHeaders(std::size_t length);
HttpHeaders makeTextContentHeaders(std::size_t length);
// The head of an event stream after the CORS headers, up to what each stream adds of its own.
HttpHeaders makeEventStreamHeaders();

void appendHeaders(HttpHeaders& to, const HttpHeaders& more);
// Header names compare without regard to case.
bool hasHeader(const HttpHeaders& headers, const std::string& name);

}  // namespace Common
