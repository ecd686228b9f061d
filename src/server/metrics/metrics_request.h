// What a request head asks of the metrics endpoint: the metrics or one of the
// two health paths. Pure: bytes in, the kind of answer out, so that any bytes
// can be tried against it.
#pragma once

#include <string_view>

enum class MetricsRequest {
    Metrics,           // GET /metrics, any query string
    Ready,             // GET /ready: for a balancer, whether to send new clients
    Live,              // GET /live: for a supervisor, whether the process runs
    BadRequest,        // no "METHOD TARGET HTTP/x.y" first line
    NotFound,          // another path
    MethodNotAllowed,  // a known path with another method
};

// head: the request head, or any bytes; only its first line counts.
MetricsRequest ParseMetricsHead(std::string_view head);
