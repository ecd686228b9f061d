/*
 * Serves the metrics endpoint with asio on one background thread. An accept loop makes a Session
 * for each client. The Session reads the head up to the blank line, turns it into one complete
 * HTTP/1.1 response through ParseMetricsHead, writes it, shuts down sending and closes. Sessions
 * sit in m_sessions, and each pending handler holds a shared_from_this copy that keeps its Session
 * alive. One steady timer per session enforces the head deadline first and then the whole-exchange
 * deadline. Stop posts CloseAll to the I/O thread, so the session list is changed only there.
 */
#include "server/metrics/metrics_server.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "relay/event/asio_address.h"
#include "server/metrics/metrics_request.h"

namespace {

using asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Every response carries Content-Length and Connection: close, because a session answers once and
// then closes. Each line in extraHeaders must already end in CRLF.
std::string Response(const char* status, const std::string& extraHeaders, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The body is the status text plus a newline, so "404 Not Found" gives a 14-byte body.
std::string PlainResponse(const char* status, const std::string& extraHeaders = "") {
    return Response(status, extraHeaders + "Content-Type: text/plain; charset=utf-8\r\n",
                    std::string(status) + "\n");
}

// The answer to a complete request head.
std::string Answer(std::string_view head, const MetricsServer::BodySource& body, bool ready) {
    switch (ParseMetricsHead(head)) {
        case MetricsRequest::Ready:
            return PlainResponse(ready ? "200 OK" : "503 Service Unavailable");
        case MetricsRequest::Live:
            return PlainResponse("200 OK");
        case MetricsRequest::BadRequest:
            return PlainResponse("400 Bad Request");
        case MetricsRequest::NotFound:
            return PlainResponse("404 Not Found");
        case MetricsRequest::MethodNotAllowed:
            return PlainResponse("405 Method Not Allowed", "Allow: GET\r\n");
        case MetricsRequest::Metrics:
            break;
    }
    // body() runs only for Metrics. An exception thrown by the callback becomes a 500 instead of
    // leaving the handler and the I/O thread's run loop.
    try {
        return Response("200 OK", "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n",
                        body());
    } catch (const std::exception&) {
        return PlainResponse("500 Internal Server Error");
    }
}

}  // namespace

// One client: its request head within the head deadline, then the answer
// and the close within the deadline of the whole exchange.
class MetricsServer::Session : public std::enable_shared_from_this<Session> {
  public:
    using Clock = std::chrono::steady_clock;

    // m_accepted is fixed at construction, so both deadlines count from the accept, not from when
    // the head arrives.
    Session(MetricsServer& server, tcp::socket socket)
        : m_server(server),
          m_socket(std::move(socket)),
          m_deadline(server.m_io),
          m_accepted(Clock::now()) {}

    void Begin() {
        const MetricsLimits& limits = m_server.m_limits;
        // The smaller of the two limits applies, so a headTimeout longer than clientTimeout cannot
        // stretch the exchange. With the defaults, a client sending no head is closed after 2000
        // ms.
        CloseAt(m_accepted + std::min(limits.headTimeout, limits.clientTimeout));
        auto self = shared_from_this();
        // The dynamic buffer caps m_head at maxHeadBytes. Hitting the cap without a blank line
        // ends the read with not_found.
        asio::async_read_until(
            m_socket, asio::dynamic_buffer(m_head, limits.maxHeadBytes), "\r\n\r\n",
            [self](std::error_code error, std::size_t length) { self->OnHead(error, length); });
    }

    bool HasHead() const { return m_hasHead; }

    // m_closed makes repeat calls no-ops. Cancelling the timer and closing the socket complete the
    // pending wait and read or write with an error. Finished drops the server's reference, so the
    // session is freed once those handlers have run.
    void Close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        std::error_code ignored;
        m_deadline.cancel();
        m_socket.close(ignored);
        m_server.Finished(shared_from_this());
    }

  private:
    // Setting a new expiry cancels any earlier wait, and that wait's handler then sees
    // operation_aborted.
    void CloseAt(Clock::time_point deadline) {
        m_deadline.expires_at(deadline);
        auto self = shared_from_this();
        m_deadline.async_wait([self](std::error_code error) {
            // A wait that fired just as the deadline moved on is not the end.
            if (!error && self->m_deadline.expiry() <= Clock::now()) {
                self->Close();
            }
        });
    }

    // A read that completed just as the timer closed the session must not go on to answer on a
    // closed socket.
    void OnHead(std::error_code error, std::size_t length) {
        if (m_closed) {
            return;
        }
        if (error == asio::error::not_found) {  // no head end within maxHeadBytes
            Answered(PlainResponse("431 Request Header Fields Too Large"));
        } else if (error) {
            // Any other error, including end of stream before the blank line, closes without an
            // answer.
            Close();
        } else {
            // length runs through the "\r\n\r\n". Bytes read past it are ignored.
            Answered(Answer(std::string_view(m_head).substr(0, length), m_server.m_body,
                            m_server.m_ready.load()));
        }
    }

    // Setting m_hasHead keeps this session out of MakeRoom's first choice. The deadline moves to
    // the full clientTimeout counted from the accept. m_response is a member because asio::buffer
    // does not own the bytes it points at.
    void Answered(std::string response) {
        m_hasHead = true;
        CloseAt(m_accepted + m_server.m_limits.clientTimeout);
        m_response = std::move(response);
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_response),
                          [self](std::error_code /*error*/, std::size_t /*written*/) {
                              std::error_code ignored;
                              // Runs whether or not the write succeeded, so every answered session
                              // ends in Close.
                              self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                              self->Close();
                          });
    }

    MetricsServer& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    const Clock::time_point m_accepted;
    std::string m_head;
    std::string m_response;
    bool m_hasHead = false;
    bool m_closed = false;
};

MetricsServer::MetricsServer(BodySource body, MetricsLimits limits)
    : m_body(std::move(body)), m_limits(limits), m_acceptor(m_io), m_acceptRetry(m_io) {}

MetricsServer::~MetricsServer() {
    Stop();
}

std::optional<MetricsStartError> MetricsServer::Start(const net::IpAddress& address,
                                                      std::uint16_t port) {
    const tcp::endpoint endpoint(ToAsioAddress(address), port);
    std::error_code error;
    const char* step = "open";
    m_acceptor.open(endpoint.protocol(), error);
    if (!error) {
        if (endpoint.protocol() == tcp::v6() && address.IsUnspecified()) {
            std::error_code ignored;  // both families where the system allows it
            m_acceptor.set_option(asio::ip::v6_only(false), ignored);
        }
        net::AllowPortReuse(static_cast<net::Socket>(m_acceptor.native_handle()));
        step = "bind";
        m_acceptor.bind(endpoint, error);
    }
    if (!error) {
        step = "listen";
        m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
        // Reading the bound port back means a request for port 0 reports the port the system
        // chose.
        m_port = m_acceptor.local_endpoint(error).port();
    }
    // step names the last step attempted. On any failure the acceptor is closed, and neither the
    // accept loop nor the thread starts.
    if (error) {
        std::error_code ignored;
        m_acceptor.close(ignored);
        return MetricsStartError{step, error};
    }
    // The accept is queued before the thread exists, so run() finds work and does not return at
    // once.
    Accept();
    m_thread = std::thread([this] { m_io.run(); });
    return std::nullopt;
}

void MetricsServer::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // Once nothing is pending, run() returns.
    asio::post(m_io, [this] { CloseAll(); });
    m_thread.join();
}

void MetricsServer::Accept() {
    // m_accepting keeps at most one accept pending, since Accept is reached both after each client
    // and from the retry timer.
    if (m_stopping || m_accepting) {
        return;
    }
    m_accepting = true;
    m_acceptor.async_accept([this](std::error_code error, tcp::socket client) {
        m_accepting = false;
        if (m_stopping) {
            return;
        }
        if (error) {
            // Out of descriptors and the like: try again shortly, not in a busy loop.
            m_acceptRetry.expires_after(kAcceptRetryDelay);
            m_acceptRetry.async_wait([this](std::error_code waitError) {
                if (!waitError) {
                    Accept();
                }
            });
            return;
        }
        // Room is made before the new session is added: with maxClients 16 and 16 sessions, one is
        // closed, leaving 15, and the push brings it back to 16.
        MakeRoom();
        auto session = std::make_shared<Session>(*this, std::move(client));
        m_sessions.push_back(session);
        session->Begin();
        // Re-arms at once, so the listener keeps taking clients while this one waits for its head.
        Accept();
    });
}

// A scraper sends its head at once, so the clients still sending theirs are
// the ones to lose their place first.
void MetricsServer::MakeRoom() {
    // The empty check ends the loop when maxClients is 0. Each Close shrinks the list through
    // Finished, so the loop always ends.
    while (!m_sessions.empty() && m_sessions.size() >= m_limits.maxClients) {
        const auto waiting = std::find_if(m_sessions.begin(), m_sessions.end(),
                                          [](const auto& session) { return !session->HasHead(); });
        const std::shared_ptr<Session> oldest =
            waiting != m_sessions.end() ? *waiting : m_sessions.front();
        oldest->Close();  // leaves m_sessions
    }
}

void MetricsServer::Finished(const std::shared_ptr<Session>& session) {
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
}

void MetricsServer::CloseAll() {
    // With m_stopping set, a pending accept handler returns without re-arming, so no new session
    // appears after this.
    m_stopping = true;
    std::error_code ignored;
    m_acceptor.close(ignored);
    m_acceptRetry.cancel();
    // Copied first, because each Close erases from m_sessions through Finished and would
    // invalidate a loop over it.
    const std::vector<std::shared_ptr<Session>> open(m_sessions.begin(), m_sessions.end());
    for (const auto& session : open) {
        session->Close();
    }
}
