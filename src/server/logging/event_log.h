// The engine's reports as log lines: the run starting and ending, and
// every client accepted, opened, closed or refused (refusals and failed
// handshakes in numbers as a count; see RefusalSummary).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "relay/relay_events.h"
#include "server/logging/log_writer.h"
#include "server/logging/refusal_summary.h"

class EventLog final : public RelayEvents {
  public:
    EventLog(LogWriter& log, std::string engineName)
        : m_log(log), m_engineName(std::move(engineName)) {}

    void Listening(const ListenStarted& started) override;
    void StartFailed(const StartFailure& failure) override;
    void TargetUnresolved(const std::string& host, std::error_code error) override;
    void RunStateChanged(RunState state) override;
    void ConnectionAccepted(const ConnectionReport& connection) override;
    void ConnectionOpened(const ConnectionReport& connection) override;
    void ConnectionClosed(const ConnectionEnd& end) override;
    void ClientRefused(const PeerAddress& client, RefusalReason reason) override;
    void AcceptFailed(std::error_code error) override;
    void LinkBroke(const ConnectionReport& connection) override;
    void LinkResumed(const ConnectionReport& connection, const PeerAddress& via) override;
    void ResumeRefused(const PeerAddress& from, bool unknown) override;
    void LinksWillNotResume() override;

    // The port the next start listens on, for the line of a start that fails.
    void WillListenOn(int port) { m_port = port; }

    // The counts of refusal and failure intervals that have ended; call about once a
    // second, so a count comes out even when no refusal follows.
    void WriteEndedSummaries(RefusalSummary::Clock::time_point now);
    // Every count still held (at stop).
    void WriteAllSummaries(RefusalSummary::Clock::time_point now);

  private:
    template <typename Reason>
    void WriteSummaries(const std::vector<ReasonCount<Reason>>& counts);
    // Counts an event in, writing the counts that ended first; true when
    // it gets a line of its own.
    template <typename Reason>
    bool HasItsLine(ReasonSummary<Reason>& summary, Reason reason);

    LogWriter& m_log;
    std::string m_engineName;
    std::atomic<int> m_port{0};
    std::atomic<EncodeMode> m_mode{EncodeMode::None};  // the run's, for the close lines' hints
    std::mutex m_refusalsLock;  // both below: reports come from several worker threads
    RefusalSummary m_refusals;
    FailureSummary m_failures;
};

// "127.0.0.1:1988", "[::1]:1988"
std::string PeerText(const PeerAddress& peer);
const char* EncodeModeName(EncodeMode mode);
