// The counters behind --metrics and their Prometheus text.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/metrics/relay_metrics.h"
#include "vorlane_version.h"

namespace {

// Splits the text at its newlines into a set, so a test can check for a line in any order.
// Duplicate lines collapse, so a count is only ever 0 or 1.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.insert(line);
    }
    return lines;
}

// Builds a ConnectionEnd with only its reason set; every other field keeps its default.
ConnectionEnd EndedBy(CloseReason reason) {
    ConnectionEnd end;
    end.reason = reason;
    return end;
}

TEST(RelayMetricsTest, CountsARunAndWritesEverySeriesWithItsType) {
    RelayMetrics metrics;
    metrics.Listening(ListenStarted{});
    for (int i = 0; i < 3; ++i) {
        metrics.ConnectionAccepted(ConnectionReport{});
    }
    // With three accepted and two closed, the expected open gauge is 1.
    metrics.ConnectionOpened(ConnectionReport{});
    metrics.ConnectionClosed(EndedBy(CloseReason::ClientClosed));
    metrics.ConnectionClosed(EndedBy(CloseReason::ConnectTimeout));
    metrics.ClientRefused(PeerAddress{}, RefusalReason::LimitReached);
    metrics.AcceptFailed(std::make_error_code(std::errc::too_many_files_open));
    // This report is expected to leave vorlane_lookup_failures_total at 0.
    metrics.TargetUnresolved("db.example", std::make_error_code(std::errc::invalid_argument));

    // These totals are passed to PrometheusText rather than reported to the metrics. Bytes, relay
    // shares and dropped log lines come from here.
    TrafficTotals traffic;
    traffic.bytesUp = 5000;
    traffic.bytesDown = 300;
    traffic.relayShares = 2;
    traffic.logLinesDropped = 7;
    const std::set<std::string> lines = Lines(metrics.PrometheusText(traffic));
    for (const char* expected : {
             "# TYPE vorlane_connections_open gauge",
             "vorlane_connections_open 1",
             "# TYPE vorlane_connections_accepted_total counter",
             "vorlane_connections_accepted_total 3",
             "vorlane_clients_refused_total{reason=\"limit\"} 1",
             "vorlane_clients_refused_total{reason=\"not_allowed\"} 0",
             "# TYPE vorlane_connections_closed_total counter",
             "vorlane_connections_closed_total{reason=\"client_closed\"} 1",
             "vorlane_connections_closed_total{reason=\"connect_timeout\"} 1",
             "vorlane_connections_closed_total{reason=\"stopped\"} 0",
             "vorlane_bytes_total{direction=\"up\"} 5000",
             "vorlane_bytes_total{direction=\"down\"} 300",
             "vorlane_connect_failures_total 1",
             "vorlane_lookup_failures_total 0",
             "vorlane_accept_errors_total 1",
             "# TYPE vorlane_relay_shares gauge",
             "vorlane_relay_shares 2",
             "# TYPE vorlane_listening gauge",
             "vorlane_listening 1",
             "# TYPE vorlane_log_lines_dropped_total counter",
             "vorlane_log_lines_dropped_total 7",
         }) {
        // Checks that the line is present; the set cannot show whether it was written twice.
        EXPECT_EQ(lines.count(expected), 1U) << expected;
    }
    // The build-info series carries the compiled-in version text as its label.
    const std::string buildInfo =
        std::string("vorlane_build_info{version=\"") + VORLANE_VERSION_TEXT + "\"} 1";
    EXPECT_EQ(lines.count(buildInfo), 1U);

    // Every reason is present, zeros included, each metric described once.
    std::size_t closedSeries = 0;
    std::size_t helpLines = 0;
    for (const std::string& line : lines) {
        // An rfind from position 0 that returns 0 is a starts-with test.
        closedSeries += line.rfind("vorlane_connections_closed_total{", 0) == 0 ? 1 : 0;
        helpLines += line.rfind("# HELP vorlane_", 0) == 0 ? 1 : 0;
    }
    // One closed series per close reason, including those still at zero.
    EXPECT_EQ(closedSeries, kCloseReasonCount);
    // Fifteen HELP lines, one per metric family.
    EXPECT_EQ(helpLines, 15U);

    // Stopping turns the listening gauge back to 0, even with empty traffic totals.
    metrics.RunStateChanged(RunState::Stopping);
    EXPECT_EQ(Lines(metrics.PrometheusText({})).count("vorlane_listening 0"), 1U);
}

TEST(RelayMetricsTest, ReportsFromManyThreadsAreAllCounted) {
    constexpr int kThreads = 4;
    // A multiple of the close reasons, and even.
    constexpr int kPerThread = static_cast<int>(kCloseReasonCount) * 130;
    // Because the count is a multiple of the reason count, each close reason gets exactly 130
    // closes per thread. Because it is even, the two refusal reasons split evenly.
    static_assert(kPerThread % 2 == 0);
    RelayMetrics metrics;
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&metrics] {
            for (int i = 0; i < kPerThread; ++i) {
                metrics.ConnectionAccepted(ConnectionReport{});
                metrics.ConnectionClosed(EndedBy(static_cast<CloseReason>(i % kCloseReasonCount)));
                // Alternates refusal reasons 0 and 1, so each gets half of the refusals.
                metrics.ClientRefused(PeerAddress{}, static_cast<RefusalReason>(i % 2));
            }
        });
    }
    // All workers are joined before Counts is read, so every report has landed.
    for (std::thread& worker : workers) {
        worker.join();
    }

    const MetricsCounts counts = metrics.Counts();
    // Computed in 64 bits: four threads times kPerThread reports.
    const std::int64_t total = std::int64_t{kThreads} * kPerThread;
    EXPECT_EQ(counts.accepted, total);
    // Each accepted connection was also closed, so none stays open.
    EXPECT_EQ(counts.open, 0);
    for (const std::int64_t closed : counts.closed) {
        EXPECT_EQ(closed, total / static_cast<std::int64_t>(kCloseReasonCount));
    }
    EXPECT_EQ(counts.RefusedTotal(), total);
    // Two of the close reasons are expected to count as connect failures and one as a lookup
    // failure. Each reason has total / kCloseReasonCount closes.
    EXPECT_EQ(counts.connectFailures, 2 * total / static_cast<std::int64_t>(kCloseReasonCount));
    EXPECT_EQ(counts.lookupFailures, total / static_cast<std::int64_t>(kCloseReasonCount));

    const std::set<std::string> lines = Lines(metrics.PrometheusText({}));
    // The text output must agree with Counts.
    EXPECT_EQ(lines.count("vorlane_connections_accepted_total " + std::to_string(total)), 1U);
    EXPECT_EQ(lines.count("vorlane_clients_refused_total{reason=\"not_allowed\"} " +
                          std::to_string(total / 2)),
              1U);
}

}  // namespace
