/*
 * Counts relay events under one mutex and writes them out as Prometheus text. Each RelayEvents
 * callback locks only long enough to bump fields of m_counts. PrometheusText takes one copy
 * through Counts, then builds the text from that copy without the lock. It adds the TrafficTotals
 * the caller passes in. Labelled series walk kRefusalReasons and kCloseReasons, so the output
 * lists reasons in table order.
 */
#include "server/metrics/relay_metrics.h"

#include <cstddef>

#include "vorlane_version.h"

namespace {

// Appends the # HELP and # TYPE lines of one metric.
void Describe(std::string& text, const char* name, const char* type, const char* help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

// Appends one sample; labels are `key="value"` text or empty.
void Sample(std::string& text, const char* name, const std::string& labels, std::int64_t value) {
    // Braces appear only for non-empty labels. Name x, labels direction="up" and value 5 give the
    // line: x{direction="up"} 5.
    text += name;
    if (!labels.empty()) {
        text += '{' + labels + '}';
    }
    text += ' ' + std::to_string(value) + '\n';
}

// Used for every metric that has a single unlabelled series.
void Single(std::string& text, const char* name, const char* type, const char* help,
            std::int64_t value) {
    Describe(text, name, type, help);
    Sample(text, name, "", value);
}

// A reason named n becomes reason="n". Names come from the reason tables.
std::string ReasonLabel(const char* reason) {
    return std::string("reason=\"") + reason + '"';
}

}  // namespace

// Sums refused over every reason. It is 0 when nothing was refused.
std::int64_t MetricsCounts::RefusedTotal() const {
    std::int64_t total = 0;
    for (const std::int64_t count : refused) {
        total += count;
    }
    return total;
}

void RelayMetrics::Listening(const ListenStarted& /*started*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_counts.listening = true;
}

void RelayMetrics::StartFailed(const StartFailure& /*failure*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_counts.listening = false;
}

// listening follows whichever of Listening, StartFailed and RunStateChanged came last. Any state
// other than Listening reads as not listening.
void RelayMetrics::RunStateChanged(RunState state) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_counts.listening = state == RunState::Listening;
}

void RelayMetrics::ConnectionAccepted(const ConnectionReport& /*connection*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    ++m_counts.accepted;
    ++m_counts.open;
}

void RelayMetrics::ConnectionClosed(const ConnectionEnd& end) {
    const std::lock_guard<std::mutex> hold(m_lock);
    --m_counts.open;
    ++m_counts.closed.at(static_cast<std::size_t>(end.reason));
    // A ConnectTimeout close counts both in its own closed slot and in connectFailures.
    if (end.reason == CloseReason::ConnectFailed || end.reason == CloseReason::ConnectTimeout) {
        ++m_counts.connectFailures;
    } else if (end.reason == CloseReason::LookupFailed) {
        ++m_counts.lookupFailures;
    }
}

void RelayMetrics::ClientRefused(const PeerAddress& /*client*/, RefusalReason reason) {
    const std::lock_guard<std::mutex> hold(m_lock);
    // Bounds-checked the same way, against kRefusalReasonCount.
    ++m_counts.refused.at(static_cast<std::size_t>(reason));
}

void RelayMetrics::AcceptFailed(std::error_code /*error*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    ++m_counts.acceptErrors;
}

void RelayMetrics::LinkBroke(const ConnectionReport& /*connection*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    ++m_counts.linksBroken;
}

void RelayMetrics::LinkResumed(const ConnectionReport& /*connection*/, const PeerAddress& /*via*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    ++m_counts.linksResumed;
}

void RelayMetrics::ResumeRefused(const PeerAddress& /*from*/, bool /*unknown*/) {
    const std::lock_guard<std::mutex> hold(m_lock);
    ++m_counts.resumesRefused;
}

// Returns a copy made under the lock, so the caller reads it without holding the lock.
MetricsCounts RelayMetrics::Counts() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_counts;
}

std::string RelayMetrics::PrometheusText(const TrafficTotals& traffic) const {
    // Every series below comes from this one copy, so reports arriving during the scrape cannot
    // mix two states into one answer.
    const MetricsCounts counts = Counts();
    std::string text;
    Single(text, "vorlane_connections_open", "gauge", "Clients accepted and not yet closed.",
           counts.open);
    Single(text, "vorlane_connections_accepted_total", "counter", "Clients accepted.",
           counts.accepted);

    Describe(text, "vorlane_clients_refused_total", "counter",
             "Clients closed at once, by reason.");
    // ReasonIndex maps each table entry to its slot in the array.
    for (const auto& [reason, name] : kRefusalReasons) {
        Sample(text, "vorlane_clients_refused_total", ReasonLabel(name),
               counts.refused.at(ReasonIndex(reason)));
    }
    Describe(text, "vorlane_connections_closed_total", "counter",
             "Accepted connections ended, by reason.");
    for (const auto& [reason, name] : kCloseReasons) {
        Sample(text, "vorlane_connections_closed_total", ReasonLabel(name),
               counts.closed.at(ReasonIndex(reason)));
    }

    Describe(text, "vorlane_bytes_total", "counter",
             "Bytes relayed: up is client to target, down is target to client.");
    // Both directions share one HELP and TYPE block and differ only by label.
    Sample(text, "vorlane_bytes_total", "direction=\"up\"", traffic.bytesUp);
    Sample(text, "vorlane_bytes_total", "direction=\"down\"", traffic.bytesDown);

    Single(text, "vorlane_connect_failures_total", "counter",
           "Connections whose target refused, failed or timed out.", counts.connectFailures);
    Single(text, "vorlane_lookup_failures_total", "counter",
           "Connections whose target name did not resolve.", counts.lookupFailures);
    Single(text, "vorlane_accept_errors_total", "counter", "Failed accepts on the listener.",
           counts.acceptErrors);
    Single(text, "vorlane_links_broken_total", "counter",
           "Sealed links that broke under a connection kept for a resume.", counts.linksBroken);
    Single(text, "vorlane_links_resumed_total", "counter",
           "Connections that carried on over a new link.", counts.linksResumed);
    Single(text, "vorlane_resumes_refused_total", "counter",
           "Resumes of a held connection refused for a count not its own (unknown tokens "
           "close as reason=\"resume_refused\").",
           counts.resumesRefused);
    Single(text, "vorlane_relay_shares", "gauge",
           "Relay shares taken: one per open direction of a client, as the limit counts.",
           traffic.relayShares);
    Single(text, "vorlane_listening", "gauge", "1 while the relay accepts clients.",
           counts.listening ? 1 : 0);
    Single(text, "vorlane_log_lines_dropped_total", "counter",
           "Log lines dropped because the log could not keep up.", traffic.logLinesDropped);

    Describe(text, "vorlane_build_info", "gauge", "The relay's version.");
    // The version macro is pasted into the label as a string literal. The value is always 1, and
    // the label carries the information.
    Sample(text, "vorlane_build_info", "version=\"" VORLANE_VERSION_TEXT "\"", 1);
    return text;
}
