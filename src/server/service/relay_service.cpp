/*
 * Carries the relay from its read settings to its exit. Run starts the engine's listener and, when
 * configured, the metrics endpoint, and reports readiness only once both are up. It then serves
 * stop and reload requests through a ControlLoop and drains in Stop. Reload rereads the config and
 * applies just the listener, log level, drain timeout and statistics interval. An engine whose
 * threads may outlive it is never destroyed; the process ends through EndNow instead.
 */
#include "server/service/relay_service.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/config/resolved_config.h"
#include "server/service/control_loop.h"
#include "server/service/process_signals.h"
#include "server/service/relay_engines.h"
#include "server/service/service_manager.h"

namespace {

// Same bind address and same port. Reload uses this, together with KeepsListenerOnReconfigure, to
// log whether the listener was kept or reopened.
bool SameListener(const StartRequest& a, const StartRequest& b) {
    return a.bindAddress == b.bindAddress && a.localPort == b.localPort;
}

// Ends the process without running destructors, for an engine whose threads
// may outlive it (the threaded engine's pumps of open connections): none of
// them may touch the engine after it is gone. The queued lines are written first.
[[noreturn]] void EndNow(int code, LogWriter& log, LogWriter& statsOut) {
    // std::_Exit runs no atexit handlers and flushes no stdio streams, so both writers and both
    // streams are flushed here and the exit code is reported first.
    statsOut.Flush();
    log.Flush();
    std::fflush(stdout);
    std::fflush(stderr);
    NotifyServiceManagerExit(code);
    std::_Exit(code);
}

}  // namespace

// m_engine is built last from m_noTotals and m_reports, and m_reports from pointers to m_eventLog
// and m_metrics. The header declares all of these before m_engine, so they exist before it and are
// destroyed after it.
RelayService::RelayService(const RelayOptions& options, RelayConfig config, LogWriter& log,
                           LogWriter& statsOut)
    : m_options(options),
      m_config(std::move(config)),
      m_log(log),
      m_statsOut(statsOut),
      m_eventLog(log, NameOf(m_config.engine, kEngineNames)),
      m_reports({&m_eventLog, &m_metrics}),
      m_engine(MakeRelayEngine(m_config.engine, m_noTotals, m_reports)) {
    m_engine->SetHidden(true);  // nothing draws totals; the engine may skip the display
}

RelayService::~RelayService() = default;

// Returns 1 when the listener or the metrics endpoint cannot start, before any readiness is
// reported, so a manager waiting for READY=1 sees a failed start. On a metrics failure, listening
// stops first, and an engine that may leave threads behind ends the process there.
int RelayService::Run() {
    if (!Start()) {
        return 1;
    }
    if (!StartMetrics()) {
        m_engine->StopListening();
        if (m_engine->ThreadsMayOutliveIt()) {
            EndNow(1, m_log, m_statsOut);
        }
        return 1;
    }
    NotifyServiceManager(kServiceReady);
    RunUntilStopped();
    return Stop();
}

bool RelayService::Start() {
    m_eventLog.WillListenOn(m_config.start.localPort);
    return m_engine->StartListening(m_config.start);
}

bool RelayService::StartMetrics() {
    if (!m_config.metrics) {
        return true;
    }
    // The callback reads the engine's counters and both writers' dropped-line counts on every
    // page, so the engine must outlive the server; Stop resets the server first.
    m_metricsServer = std::make_unique<MetricsServer>([this] {
        return m_metrics.PrometheusText({m_engine->BytesUp(), m_engine->BytesDown(),
                                         m_engine->ConnectionCount(),
                                         m_log.DroppedLines() + m_statsOut.DroppedLines()});
    });
    const MetricsEndpoint& endpoint = *m_config.metrics;
    if (const auto failure = m_metricsServer->Start(endpoint.address, endpoint.port)) {
        // The error field joins the failing step and the system's text, as "step: message".
        m_log.Write(
            LogLine(LogLevel::Error, "metrics_failed")
                .Add("address", endpoint.address.ToString())
                .Add("port", static_cast<int>(endpoint.port))
                .Add("error", std::string(failure->step) + ": " + ErrorText(failure->error)));
        return false;
    }
    m_log.Write(LogLine(LogLevel::Info, "metrics")
                    .Add("address", endpoint.address.ToString())
                    .Add("port", static_cast<int>(m_metricsServer->Port())));
    return true;
}

// The stats interval is handed over as a callback rather than a value, so an interval changed by a
// reload reaches the running loop. The reload callback brackets Reload with RELOADING=1 and
// READY=1.
void RelayService::RunUntilStopped() {
    ControlLoop::Work work;
    work.tick = [this](ControlLoop::Clock::time_point now) {
        m_engine->TickSpeeds();  // the engine samples its speeds once a second
        m_eventLog.WriteEndedSummaries(now);
    };
    work.stats = [this](ControlLoop::Clock::time_point now) { PrintStats(now); };
    work.reload = [this] {
        NotifyServiceManager(kServiceReloading);
        Reload();
        if (m_metricsServer) {  // a reload that could not listen again takes no clients
            m_metricsServer->SetReady(m_engine->IsListening());
        }
        NotifyServiceManager(kServiceReady);
    };
    work.statsInterval = [this] { return m_config.statsInterval; };
    ControlLoop loop(std::move(work));
    // Last made, first gone: no request reaches the loop once it has ended.
    const ServedSignals served(
        {[&loop] { loop.RequestStop(); }, [&loop] { loop.RequestReload(); }});
    loop.Run();
}

// Refused and denied connections are counted together as refused. m_stats.Next may yield no line,
// so not every call prints one.
void RelayService::PrintStats(std::chrono::steady_clock::time_point now) {
    StatsSnapshot snapshot;
    snapshot.shares = m_engine->ConnectionCount();
    snapshot.bytesUp = m_engine->BytesUp();
    snapshot.bytesDown = m_engine->BytesDown();
    snapshot.clients = m_engine->LiveConnections();
    snapshot.refused = m_engine->RefusedCount() + m_engine->DeniedCount();
    const auto interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_config.statsInterval);
    if (const auto line = m_stats.Next(snapshot, interval, now)) {
        m_statsOut.WriteAlways(LogLine::Raw(*line));
    }
}

// The file name only labels log lines and is empty without a config path; the config itself is
// loaded again from m_options. Take a failed move from port 8000 to a busy 8001. The event log is
// told 8001, Reconfigure fails, and the event log is told 8000 again. If the engine no longer
// listens, it restarts on the old settings. Only when that also fails is reload_failed logged.
void RelayService::Reload() {
    const std::string file = m_config.configPath.value_or("");
    auto loaded = LoadRelayConfig(m_options);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        m_log.Write(LogLine(LogLevel::Error, "reload_failed")
                        .Add("file", file)
                        .Add("error", error->message));
        return;
    }
    RelayConfig next = std::get<RelayConfig>(std::move(loaded));
    if (next.engine != m_config.engine) {
        m_log.Write(LogLine(LogLevel::Warn, "reload_ignored")
                        .Add("key", RowOf(Setting::Engine).key)
                        .Add("reason", "the engine changes only with a restart"));
        next.engine = m_config.engine;
    }
    if (next.logFile != m_config.logFile) {
        m_log.Write(LogLine(LogLevel::Warn, "reload_ignored")
                        .Add("key", RowOf(Setting::LogFile).key)
                        .Add("reason", "the log file changes only with a restart"));
    }
    if (!(next.metrics == m_config.metrics)) {
        m_log.Write(LogLine(LogLevel::Warn, "reload_ignored")
                        .Add("key", RowOf(Setting::Metrics).key)
                        .Add("reason", "the metrics endpoint changes only with a restart"));
    }
    const bool sameListener = SameListener(next.start, m_config.start);
    m_eventLog.WillListenOn(next.start.localPort);
    if (!m_engine->Reconfigure(next.start)) {
        // The refusal or failure is logged; carry on with what ran before.
        m_eventLog.WillListenOn(m_config.start.localPort);
        if (!m_engine->IsListening() && !m_engine->StartListening(m_config.start)) {
            m_log.Write(LogLine(LogLevel::Error, "reload_failed")
                            .Add("file", file)
                            .Add("error", "listening could not start again"));
        }
        return;
    }
    // The metrics endpoint and the log file stay as they were (said above); the rest is
    // what the reload changed.
    RelayConfig running = next;
    running.metrics = m_config.metrics;
    running.logFile = m_config.logFile;
    const std::string changed = ChangedSettings(m_config, running);
    m_log.SetLevel(next.logLevel);
    m_log.Write(LogLine(LogLevel::Info, "reload")
                    .Add("file", file)
                    .Add("listener", sameListener && m_engine->KeepsListenerOnReconfigure()
                                         ? "kept"
                                         : "reopened")
                    .Add("changed", changed.empty() ? "nothing" : changed));
    // Only these four fields enter m_config. The engine, log file, metrics endpoint and config
    // path keep their start-up values, as the warnings above state.
    m_config.start = next.start;
    m_config.logLevel = next.logLevel;
    m_config.drainTimeout = next.drainTimeout;
    m_config.statsInterval = next.statsInterval;
}

// Readiness is withdrawn before the drain, which lasts at most drainTimeout. Summaries for every
// connection are written before the final line. The metrics server is reset before the engine
// because its callback reads the engine.
int RelayService::Stop() {
    NotifyServiceManager(kServiceStopping);
    // A balancer asking /ready stops sending clients while the open ones drain.
    if (m_metricsServer) {
        m_metricsServer->SetReady(false);
    }
    const auto grace = m_config.drainTimeout;
    // Written once no new client can be admitted, so "stopping" means it.
    const bool finished = m_engine->Drain(grace, [&] {
        m_log.Write(LogLine(LogLevel::Info, "stopping")
                        .Add("live", m_engine->LiveConnections())
                        .Add("drain_timeout",
                             static_cast<std::int64_t>(
                                 std::chrono::duration_cast<std::chrono::seconds>(grace).count())));
    });
    m_eventLog.WriteAllSummaries(std::chrono::steady_clock::now());
    m_log.Write(
        LogLine(LogLevel::Info, "stopped").Add("drained", finished ? "all" : "cut_at_deadline"));
    if (m_engine->ThreadsMayOutliveIt()) {
        EndNow(0, m_log, m_statsOut);
    }
    m_metricsServer.reset();
    m_engine.reset();  // closes what is left and joins its threads
    return 0;
}
