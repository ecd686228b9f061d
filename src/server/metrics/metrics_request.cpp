/*
 * Splits the first line of a request head into method, target and version, drops any query string
 * from the target, and matches the path against kPaths. The method is checked only for a known
 * path, so an unknown path is NotFound whatever its method.
 */
#include "server/metrics/metrics_request.h"

#include <utility>

namespace {

constexpr std::pair<std::string_view, MetricsRequest> kPaths[] = {
    {"/metrics", MetricsRequest::Metrics},
    {"/ready", MetricsRequest::Ready},
    {"/live", MetricsRequest::Live},
};

}  // namespace

MetricsRequest ParseMetricsHead(std::string_view head) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t methodEnd = line.find(' ');
    const std::size_t targetEnd =
        methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
    // For "GET /metrics HTTP/1.1" the spaces are at 3 and 12, and the rest from 13 is "HTTP/1.1".
    // "GET /metrics" has no second space, so it is BadRequest.
    if (targetEnd == std::string_view::npos || line.substr(targetEnd + 1).rfind("HTTP/", 0) != 0) {
        return MetricsRequest::BadRequest;
    }
    const std::string_view method = line.substr(0, methodEnd);
    const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    const std::string_view path = target.substr(0, target.find('?'));
    MetricsRequest request = MetricsRequest::NotFound;
    for (const auto& [known, kind] : kPaths) {
        if (path == known) {
            request = kind;
        }
    }
    if (request == MetricsRequest::NotFound || method == "GET") {
        return request;
    }
    return MetricsRequest::MethodNotAllowed;
}
