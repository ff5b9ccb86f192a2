/*
 * Maps each ResultStatus value to an HTTP status code; any value not listed yields 500.
 */
#include "RequestResult.h"

namespace Common {

int toHttpStatus(ResultStatus status)
{
    switch (status) {
    case 0: return 200;
    case 1: return 412;
    case 2:
    case 3: return 405;
    case 4:
    case 5:
    case 6: return 404;
    case 7: return 400;
    default: return 500;
    }
}

}  // namespace Common
