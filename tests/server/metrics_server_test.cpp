// The --metrics endpoint on 127.0.0.1, asked by curl and read by the
// Prometheus client's own parser.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server/metrics/metrics_server.h"
#include "server/metrics/relay_metrics.h"
#include "test_socket.h"

namespace {

using testing_support::TestSocket;

// exitCode stays -1 when popen fails or the child does not exit normally.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// The command runs through the shell, and all of its stdout is read until EOF before pclose waits
// for it and collects its exit status.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        result.output.append(chunk, got);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The smallest request that still carries a Host header, sent by Scrape over a raw socket.
const char* const kMetricsRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class MetricsServerTest : public testing::Test {
  protected:
    // One accepted connection is recorded first, so the body's accepted total reads 1. Port 0 lets
    // the system choose a free port, which Url then reads back through Port().
    void StartOn(const char* address, MetricsLimits limits = {}) {
        m_metrics.ConnectionAccepted(ConnectionReport{});
        m_server = std::make_unique<MetricsServer>(
            [this] {
                // Each answer's up total tells which request it was.
                TrafficTotals traffic;
                // Each call of the body callback bumps the counter, so the first answer reports 1
                // byte up and the second 2, which is what the headers test checks.
                traffic.bytesUp = ++m_requests;
                return m_metrics.PrometheusText(traffic);
            },
            limits);
        const auto error = m_server->Start(*net::IpAddress::Parse(address), 0);
        ASSERT_FALSE(error.has_value()) << error->step << ": " << error->error.message();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server->Port()) + path;
    }

    // curl's status code for one request.
    std::string Status(const std::string& method, const std::string& path) const {
        // -o /dev/null throws the body away and -w prints only the status, so the output is just
        // three digits like "404". -g stops curl treating the brackets in "name[]" as a glob.
        // --max-time bounds a server that never answers.
        return RunCommand(std::string(VORLANE_CURL) +
                          " -g -s -o /dev/null --max-time 10 -w '%{http_code}' -X " + method +
                          " '" + Url(path) + "'")
            .output;
    }

    RelayMetrics m_metrics;
    std::atomic<int> m_requests{0};
    std::unique_ptr<MetricsServer> m_server;
};

TEST_F(MetricsServerTest, AnswersByPathAndMethod) {
    StartOn("127.0.0.1");
    struct Case {
        const char* method;
        const char* path;
        const char* status;
    };
    // Only the exact paths count: a query string is ignored, but an extra segment, a suffix or a
    // trailing slash gives 404. A known path with the wrong method gives 405, while an unknown
    // path gives 404 whatever the method, as POST /other shows.
    const Case cases[] = {
        {"GET", "/metrics", "200"},    {"GET", "/metrics?name[]=x&y=1", "200"},
        {"GET", "/", "404"},           {"GET", "/metrics/extra", "404"},
        {"GET", "/metricsx", "404"},   {"POST", "/metrics", "405"},
        {"DELETE", "/metrics", "405"}, {"POST", "/other", "404"},
        {"GET", "/ready", "200"},      {"GET", "/live?x=1", "200"},
        {"POST", "/ready", "405"},     {"PUT", "/live", "405"},
        {"GET", "/readyz", "404"},     {"GET", "/live/", "404"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Status(c.method, c.path), c.status) << c.method << " " << c.path;
    }
}

TEST_F(MetricsServerTest, ReadyFollowsItsOwnerWhileLiveStays) {
    StartOn("127.0.0.1");
    // False, true, false tests both changes of state; /live and /metrics stay 200 whichever way
    // ready is set.
    for (const bool ready : {false, true, false}) {
        m_server->SetReady(ready);
        EXPECT_EQ(Status("GET", "/ready"), ready ? "200" : "503");
        EXPECT_EQ(Status("GET", "/live"), "200");
        EXPECT_EQ(Status("GET", "/metrics"), "200");
    }
}

TEST_F(MetricsServerTest, AnswerHasItsHeadersAndAFreshBodyEachTime) {
    StartOn("127.0.0.1");
    // The two requests must give bodies with 1 and then 2, which shows the body is built anew for
    // each scrape.
    for (int request = 1; request <= 2; ++request) {
        const std::string answer =
            RunCommand(std::string(VORLANE_CURL) + " -s -i --max-time 10 '" + Url("/metrics") + "'")
                .output;
        const std::size_t headEnd = answer.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << answer;
        // The head keeps its final CRLF, so each header can be searched for as "\r\nName:
        // ...\r\n", the last one included. The body starts after the four-byte blank line, and its
        // length must equal Content-Length.
        const std::string head = answer.substr(0, headEnd + 2);
        const std::string body = answer.substr(headEnd + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << head;
        EXPECT_NE(head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
        EXPECT_NE(
            body.find("vorlane_bytes_total{direction=\"up\"} " + std::to_string(request) + "\n"),
            std::string::npos);
    }
}

TEST_F(MetricsServerTest, BodyReadsAsPrometheusText) {
    StartOn("127.0.0.1");
    // SCRAPE_METRICS_SCRIPT is a string literal joined to its neighbours at compile time; with
    // 2>&1 any error the script prints lands in the failure message.
    const CommandResult scrape = RunCommand(
        std::string(VORLANE_PYTHON3) + " " SCRAPE_METRICS_SCRIPT " '" + Url("/metrics") + "' 2>&1");
    EXPECT_EQ(scrape.exitCode, 0) << scrape.output;
    EXPECT_NE(scrape.output.find("vorlane_connections_accepted_total 1\n"), std::string::npos)
        << scrape.output;
    EXPECT_NE(scrape.output.find("vorlane_connections_closed_total{reason=\"stopped\"} 0\n"),
              std::string::npos)
        << scrape.output;
}

TEST_F(MetricsServerTest, ServesIPv6Loopback) {
    // No StartOn here: the body is fixed. A host without IPv6 loopback fails Start, and the test
    // is skipped rather than failed.
    m_server = std::make_unique<MetricsServer>([] { return std::string("up 1\n"); });
    const auto error = m_server->Start(*net::IpAddress::Parse("::1"), 0);
    if (error) {
        GTEST_SKIP() << "no IPv6 loopback: " << error->error.message();
    }
    const std::string url = "http://[::1]:" + std::to_string(m_server->Port()) + "/metrics";
    EXPECT_EQ(RunCommand(std::string(VORLANE_CURL) + " -g -s --max-time 10 '" + url + "'").output,
              "up 1\n");
}

TEST_F(MetricsServerTest, OverlongHeadIsRefused) {
    StartOn("127.0.0.1");
    TestSocket client = testing_support::Connect(m_server->Port());
    ASSERT_TRUE(client.valid());
    // The head never ends, because no blank line is sent, and its 9000-byte header must be refused
    // with 431 before the head is complete.
    client.Send("GET /metrics HTTP/1.1\r\nX-Padding: " + std::string(9000, 'a'));
    bool sawEnd = false;
    const std::string answer = client.ReadToEnd(&sawEnd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0U) << answer.substr(0, 100);
}

TEST_F(MetricsServerTest, SilentClientIsClosedAtItsDeadline) {
    MetricsLimits limits;
    // The client sends nothing; within the 200 ms limit it gets no bytes, and sawEnd shows the
    // server closed the socket.
    limits.clientTimeout = std::chrono::milliseconds(200);
    StartOn("127.0.0.1", limits);
    TestSocket silent = testing_support::Connect(m_server->Port());
    ASSERT_TRUE(silent.valid());
    bool sawEnd = false;
    EXPECT_EQ(silent.ReadToEnd(&sawEnd), "");
    EXPECT_TRUE(sawEnd);
}

// What a scraper gets in answer to its request, within the patience.
std::string Scrape(int port) {
    TestSocket scraper = testing_support::Connect(port);
    if (!scraper.valid() || !scraper.Send(kMetricsRequest)) {
        // A failed connection gives a marker text that can never match "HTTP/1.1 200", and it
        // shows in the assertion message.
        return "(no connection)";
    }
    bool sawEnd = false;
    return scraper.ReadToEnd(&sawEnd);
}

TEST_F(MetricsServerTest, NewClientBeyondTheCapPushesOutASilentOne) {
    MetricsLimits limits;
    // With room for one client, the silent connection takes the only place. The scraper must still
    // be answered, and the silent one must see its connection closed within 1000 ms.
    limits.maxClients = 1;
    StartOn("127.0.0.1", limits);
    TestSocket silent = testing_support::Connect(m_server->Port());
    ASSERT_TRUE(silent.valid());
    EXPECT_EQ(Scrape(m_server->Port()).rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    bool sawEnd = false;
    EXPECT_EQ(silent.ReadToEnd(&sawEnd, 1000), "");
    EXPECT_TRUE(sawEnd) << "the silent client kept its place";
}

// Silent connections in numbers cannot queue a scraper behind them.
TEST_F(MetricsServerTest, ScrapeIsAnsweredBesideHundredsOfSilentClients) {
    StartOn("127.0.0.1");
    // All 300 sockets stay open in the vector until the test ends, under the default limits.
    std::vector<TestSocket> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(testing_support::Connect(m_server->Port()));
        ASSERT_TRUE(silent.back().valid());
    }
    const std::string answer = Scrape(m_server->Port());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << answer.substr(0, 100);
}

// A client that sends its head a byte at a time keeps no place for long.
TEST_F(MetricsServerTest, HeadSentTooSlowlyIsClosedAtTheHeadDeadline) {
    StartOn("127.0.0.1");
    TestSocket slow = testing_support::Connect(m_server->Port());
    ASSERT_TRUE(slow.valid() && slow.Send("GET /metrics HTTP/1.1\r\n"));
    // 4 s of dripping, within the exchange's 5 s but well past the head's 2 s.
    const std::string drip = "X-Slow: " + std::string(12, 'a') + "\r\n";
    bool closed = false;
    // Each byte is followed by a wait of up to 200 ms for the socket to turn readable, which here
    // means the server closed it. The drip is 22 bytes, so 22 × 200 ms is about 4.4 s at most.
    for (std::size_t i = 0; i < drip.size() && !closed; ++i) {
        slow.Send(drip.substr(i, 1));
        closed = net::WaitReadable(slow.fd(), 200);
    }
    if (!closed) {
        // If the server never closed the socket, the head is finished, so a server that goes on to
        // answer produces a non-empty read and fails the check below.
        slow.Send("\r\n");
    }
    bool sawEnd = false;
    EXPECT_EQ(slow.ReadToEnd(&sawEnd, 1000), "");
    EXPECT_TRUE(closed) << "served after dawdling over its head";
}

TEST_F(MetricsServerTest, TakenPortFailsAtBindAndStopFreesIt) {
    // The first server keeps a client connected while a second one, on the same port, must fail at
    // the "bind" step with a non-empty error code. After Stop, a third server binds that port, so
    // the listening socket was released even with the client still open.
    StartOn("127.0.0.1");
    TestSocket client = testing_support::Connect(m_server->Port());
    ASSERT_TRUE(client.valid());
    const auto port = m_server->Port();
    const auto loopback = *net::IpAddress::Parse("127.0.0.1");

    MetricsServer second([] { return std::string(); });
    const auto error = second.Start(loopback, port);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->step, "bind");
    EXPECT_TRUE(error->error);

    m_server->Stop();  // with a client still connected
    bool sawEnd = false;
    client.ReadToEnd(&sawEnd);
    MetricsServer third([] { return std::string(); });
    EXPECT_FALSE(third.Start(loopback, port).has_value());
}

}  // namespace
