#include "server/logging/event_log.h"

#include "relay/far_target_notice.h"
#include "server/logging/listen_failure_text.h"

std::string PeerText(const PeerAddress& peer) {
    return net::EndpointText(peer.address, peer.port);
}

const char* EncodeModeName(EncodeMode mode) {
    return NameOf(mode, kEncodeModeNames);
}

namespace {

constexpr char kFarTargetHint[] =
    "the far relay could not reach its own target: check that the target is up and the far "
    "relay's Target and TargetPort";
constexpr char kNearHandshakeHint[] =
    "the far relay did not complete the sealed handshake: check that LinkKey is the same on both "
    "ends and that the target is a Vorlane relay in server mode";

}  // namespace

namespace {

// What the link between the two relays carries: sealed messages, mapped
// bytes, or the programs' own bytes.
const char* LinkName(const ListenStarted& started) {
    if (started.sealed) {
        return "sealed";
    }
    return started.mode == EncodeMode::None ? "plain" : "mapped";
}

}  // namespace

void EventLog::Listening(const ListenStarted& started) {
    m_mode = started.mode;
    m_log.Write(LogLine(LogLevel::Info, "listening")
                    .Add("address", started.bound.address.ToString())
                    .Add("port", static_cast<int>(started.bound.port))
                    .Add("target", started.target)
                    .Add("target_port", started.targetPort)
                    .Add("mode", EncodeModeName(started.mode))
                    .Add("link", LinkName(started))
                    .Add("limit", started.limit)
                    .Add("engine", m_engineName));
}

void EventLog::StartFailed(const StartFailure& failure) {
    LogLine line(LogLevel::Error, "start_failed");
    if (failure.refusal) {
        line.Add("message", RefusedStartText(*failure.refusal));
    } else {
        const int port = m_port.load();
        line.Add("port", port);
        line.Add("message", ListenFailureText(failure.step, failure.error, port));
        std::string step = ListenStepName(failure.step);
        line.Add("error", failure.error ? step + ": " + ErrorText(failure.error) : step);
    }
    m_log.Write(line);
}

void EventLog::TargetUnresolved(const std::string& host, std::error_code error) {
    LogLine line(LogLevel::Warn, "target_unresolved");
    line.Add("target", host);
    if (error) {
        line.Add("error", ErrorText(error));
    }
    m_log.Write(line);
}

void EventLog::RunStateChanged(RunState state) {
    // Listening has its own line with the address; the front end words the end of a run.
    if (state == RunState::Idle) {
        m_log.Write(LogLine(LogLevel::Info, "listening_ended"));
    }
}

void EventLog::ConnectionAccepted(const ConnectionReport& connection) {
    m_log.Write(LogLine(LogLevel::Debug, "accepted")
                    .Add("id", connection.id)
                    .Add("client", PeerText(connection.client)));
}

void EventLog::ConnectionOpened(const ConnectionReport& connection) {
    m_log.Write(LogLine(LogLevel::Info, "open")
                    .Add("id", connection.id)
                    .Add("client", PeerText(connection.client))
                    .Add("target", PeerText(connection.target)));
}

namespace {

// Ends of connections that never became clients, which strangers cause at
// will: a warning each, and summarised in numbers as refusals are. A balancer
// that does not send the PROXY header it is trusted for is one of them.
bool FailedHandshake(CloseReason reason) {
    return reason == CloseReason::HandshakeFailed || reason == CloseReason::PushedOut ||
           reason == CloseReason::KeyExchangeLimit || reason == CloseReason::Refused ||
           reason == CloseReason::ProxyHeaderFailed || reason == CloseReason::ResumeRefused;
}

// A summary's words for either kind of reason.
const char* ReasonName(RefusalReason reason) {
    return RefusalReasonName(reason);
}
const char* ReasonName(CloseReason reason) {
    return CloseReasonName(reason);
}
const char* SummaryEventName(RefusalReason /*reason*/) {
    return "refused_summary";
}
const char* SummaryEventName(CloseReason /*reason*/) {
    return "close_summary";
}

}  // namespace

template <typename Reason>
void EventLog::WriteSummaries(const std::vector<ReasonCount<Reason>>& counts) {
    for (const ReasonCount<Reason>& count : counts) {
        m_log.Write(LogLine(LogLevel::Warn, SummaryEventName(count.reason))
                        .Add("reason", ReasonName(count.reason))
                        .Add("count", count.count)
                        .Add("seconds", static_cast<std::int64_t>(count.seconds.count())));
    }
}

template <typename Reason>
bool EventLog::HasItsLine(ReasonSummary<Reason>& summary, Reason reason) {
    const auto now = ReasonSummary<Reason>::Clock::now();
    std::vector<ReasonCount<Reason>> ended;
    bool ownLine = false;
    {
        const std::lock_guard<std::mutex> hold(m_refusalsLock);
        ended = summary.Ended(now);
        ownLine = summary.Add(reason, now);
    }
    WriteSummaries(ended);
    return ownLine;
}

// A link that breaks is worth a warning: the connection lives on, but
// something between the relays is failing.
void EventLog::LinkBroke(const ConnectionReport& connection) {
    LogLine line(LogLevel::Warn, "link_broken");
    line.Add("id", connection.id).Add("client", PeerText(connection.client));
    if (connection.target.port != 0) {
        line.Add("target", PeerText(connection.target));
    }
    m_log.Write(line);
}

void EventLog::LinkResumed(const ConnectionReport& connection, const PeerAddress& via) {
    m_log.Write(LogLine(LogLevel::Info, "link_resumed")
                    .Add("id", connection.id)
                    .Add("client", PeerText(connection.client))
                    .Add("via", PeerText(via)));
}

void EventLog::ResumeRefused(const PeerAddress& from, bool unknown) {
    m_log.Write(LogLine(LogLevel::Warn, "resume_refused")
                    .Add("client", PeerText(from))
                    .Add("why", unknown ? "unknown_token" : "bad_position"));
}

void EventLog::LinksWillNotResume() {
    m_log.Write(LogLine(LogLevel::Warn, "links_not_resumable")
                    .Add("reason", "far_relay_older")
                    .Add("hint",
                         "the far relay cut a handshake that offered to resume and took one "
                         "without: it is of an earlier release; links work as before but do not "
                         "survive a break until it is updated"));
}

void EventLog::ConnectionClosed(const ConnectionEnd& end) {
    const bool failed = FailedHandshake(end.reason);
    if (failed && !HasItsLine(m_failures, end.reason)) {
        return;
    }
    // A target that cannot be reached, here or behind the far relay, is a
    // fault to mend, not the course of things.
    const bool unreachable =
        IsTargetFailure(end.reason) || end.reason == CloseReason::FarTargetFailed;
    LogLine line(failed || unreachable ? LogLevel::Warn : LogLevel::Info, "close");
    line.Add("id", end.connection.id).Add("client", PeerText(end.connection.client));
    if (end.connection.target.port != 0) {
        line.Add("target", PeerText(end.connection.target));
    }
    line.Add("reason", CloseReasonName(end.reason))
        .Add("up", end.bytesUp)
        .Add("down", end.bytesDown)
        .Add("duration_ms", static_cast<std::int64_t>(end.duration.count()));
    if (end.error) {
        line.Add("error", ErrorText(end.error));
    }
    if (end.farTarget) {
        line.Add("far_reason", CloseReasonName(end.farTarget->reason));
        if (!end.farTarget->error.empty()) {
            line.Add("far_error", end.farTarget->error);
        }
        line.Add("hint", kFarTargetHint);
    }
    if (end.reason == CloseReason::HandshakeFailed && m_mode == EncodeMode::Client) {
        // At the near end a wrong key and a far relay that is not ours look alike.
        line.Add("hint", kNearHandshakeHint);
    }
    m_log.Write(line);
}

void EventLog::ClientRefused(const PeerAddress& client, RefusalReason reason) {
    if (HasItsLine(m_refusals, reason)) {
        m_log.Write(LogLine(LogLevel::Warn, "refused")
                        .Add("client", PeerText(client))
                        .Add("reason", RefusalReasonName(reason)));
    }
}

void EventLog::WriteEndedSummaries(RefusalSummary::Clock::time_point now) {
    std::vector<RefusalCount> ended;
    std::vector<FailureCount> failures;
    {
        const std::lock_guard<std::mutex> hold(m_refusalsLock);
        ended = m_refusals.Ended(now);
        failures = m_failures.Ended(now);
    }
    WriteSummaries(ended);
    WriteSummaries(failures);
}

void EventLog::WriteAllSummaries(RefusalSummary::Clock::time_point now) {
    std::vector<RefusalCount> all;
    std::vector<FailureCount> failures;
    {
        const std::lock_guard<std::mutex> hold(m_refusalsLock);
        all = m_refusals.All(now);
        failures = m_failures.All(now);
    }
    WriteSummaries(all);
    WriteSummaries(failures);
}

void EventLog::AcceptFailed(std::error_code error) {
    m_log.Write(LogLine(LogLevel::Error, "accept_error").Add("error", ErrorText(error)));
}
