// libFuzzer target for the metrics endpoint's request head: any bytes must
// parse, only the first line may count, and only a GET of a known path
// (/metrics, /ready, /live) may be served. A broken rule aborts, so the
// fuzzer reports it with its input.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "fuzz_require.h"
#include "server/metrics/metrics_request.h"

namespace {

constexpr std::pair<MetricsRequest, std::string_view> kServed[] = {
    {MetricsRequest::Metrics, "GET /metrics"},
    {MetricsRequest::Ready, "GET /ready"},
    {MetricsRequest::Live, "GET /live"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const MetricsRequest request = ParseMetricsHead(head);
    const std::string_view firstLine = head.substr(0, head.find("\r\n"));
    Require(ParseMetricsHead(firstLine) == request, "only the first line counts");
    for (const auto& [kind, start] : kServed) {
        if (request == kind) {
            Require(firstLine.rfind(start, 0) == 0, "only a GET of a known path is served");
            const char after = firstLine.size() > start.size() ? firstLine[start.size()] : '\0';
            Require(after == ' ' || after == '?', "the path is the known one itself");
        }
    }
    if (request != MetricsRequest::BadRequest) {
        Require(firstLine.find(" HTTP/") != std::string_view::npos, "a request names its protocol");
    }
    return 0;
}
