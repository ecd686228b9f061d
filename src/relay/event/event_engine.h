// The event engine of the headless relay: a few worker threads, each with its
// own I/O context, carry every connection; no thread per connection. Where
// listeners can share a port every worker accepts, and the engine steers a
// trickle of clients to one worker and more to the least busy; elsewhere one
// acceptor on the first worker hands each admitted client to the workers in
// turn. It shares with the threaded engine the byte map, the traffic
// counters, the report interface, the allow-list and the refusal text, and
// behaves like it wherever that engine defines the behaviour: the limit counts
// one share per direction still open (a client is admitted while the shares
// are below the limit, and takes both of its shares at once), the refusal text
// and then the end of the stream, the half-close passed on.
//
// What it adds: IPv4 and IPv6, a target name looked up for every connection
// with each of its addresses tried in turn, a cap on the clients of one
// address, in a sealed Server-mode run no place for a stranger until it shows
// the key and a rate of key exchanges per address,
// connect, first-byte and idle time-outs, a client that leaves while
// its target is being reached noticed at once,
// a trusted balancer's PROXY header read before admission and one sent to
// the target (proxy_intake.h, EventConnection),
// keep-alive, a graceful stop that lets live connections finish, a reload
// that changes the settings of the clients to come, and typed reports of the
// run and of every client (RelayEvents), which the front end words.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/critical_section.h"
#include "relay/client_admission.h"
#include "relay/event/event_connection_host.h"
#include "relay/event/event_listener.h"
#include "relay/event/event_run.h"
#include "relay/event/event_worker.h"
#include "relay/event/listener_set.h"
#include "relay/event/sealed_farewell.h"
#include "relay/key_exchange_budget.h"
#include "relay/relay_control.h"
#include "relay/relay_events.h"
#include "relay/resume/token_book.h"
#include "relay/start_request.h"
#include "relay/stranger_gate.h"
#include "stats/traffic_counters.h"

class EventRelayEngine final : public RelayControl, private EventConnectionHost {
  public:
    // workers: threads to run; 0 takes one per core. `totals` gets the byte
    // totals; the run, the relay shares and the clients are reported to
    // `events`. Both outlive the engine.
    EventRelayEngine(TrafficDisplay& totals, RelayEvents& events, int workers = 0);
    // Closes every connection and joins the workers.
    ~EventRelayEngine() override;
    EventRelayEngine(const EventRelayEngine&) = delete;
    EventRelayEngine& operator=(const EventRelayEngine&) = delete;

    // Opens the listener and starts accepting; on a refusal the reason has
    // been reported (StartFailed) and false is returned.
    bool StartListening(const StartRequest& request) override;
    // Stops accepting; live connections go on.
    void StopListening() override;
    // Stops accepting and lets live connections finish for up to `grace`,
    // then closes the rest. True when all had finished by themselves.
    bool Drain(std::chrono::milliseconds grace,
               const std::function<void()>& stoppedAccepting) override;
    // Not on a worker thread. While listening: clients accepted once it
    // returns get the request's target,
    // mode, limit, allow-list, time-outs and chunk size; live connections keep
    // theirs. The listener is opened again only when its address or port
    // changed. False (and reported) when the request is refused or the new
    // listener cannot open; the old settings then stay, except that a failed
    // reopen leaves the engine idle.
    bool Reconfigure(const StartRequest& request) override;
    bool KeepsListenerOnReconfigure() const override { return true; }
    // Its destructor joins every thread it began.
    bool ThreadsMayOutliveIt() const override { return false; }
    // Closes every live connection at once.
    void CloseAll();

    SpeedSample TickSpeeds() override { return m_traffic.Tick(); }
    void SetHidden(bool hidden) override { m_traffic.SetHidden(hidden); }
    void RefreshTrafficDisplay() override { m_traffic.RefreshTrafficDisplay(); }
    int ConnectionCount() const override { return m_admission.SharesHeld(); }
    std::int64_t BytesUp() const override { return m_traffic.BytesUp(); }
    std::int64_t BytesDown() const override { return m_traffic.BytesDown(); }
    int ListeningPort() const override { return m_listeningPort.load(); }
    bool IsListening() const override { return m_listening.load(); }
    std::int64_t DeniedCount() const override { return m_denied.load(); }
    int LiveConnections() const override { return m_live.load(); }
    std::int64_t RefusedCount() const override { return m_refused.load(); }
    // Open clients of each worker, in worker order.
    std::vector<int> ClientsPerWorker() const;
    // The worker whose listener the system hands new clients to, or -1
    // where the relay cannot choose.
    int SteeredWorker() const {
        return m_steering.load() ? static_cast<int>(m_steeredTo.load()) : -1;
    }

    // Waits until no connection is left and accepting has ended.
    bool WaitForWorkers(int timeoutMs) override;

  private:
    // EventConnectionHost, called on the connections' worker threads.
    void AddTraffic(TrafficDirection direction, std::int64_t bytes) override;
    void ReleaseShares(int shares) override;
    void ConnectionOpened(const ConnectionReport& connection) override;
    void ConnectionClosed(const ConnectionEnd& end, bool counted) override;
    // Strangers to a sealed Server-mode run (event_engine_strangers.cpp).
    KeyShown ShowedKey(const ConnectionReport& connection, const StartRequest& settings) override;
    void StrangerGone(std::uint64_t id) override;
    void KeyHolderProven(const net::IpAddress& address) override;
    void RefuseKeyHolder(asio::ip::tcp::socket client, seal::LinkSealer sealer) override;
    void SayFarewell(asio::ip::tcp::socket client, std::vector<std::uint8_t> lastWords) override;
    // Counts a new stranger in, pushing out the one it replaces.
    void CountStranger(const net::IpAddress& address, std::uint64_t id, EventWorker& worker);
    LookupPool& Lookups() override { return m_lookups; }
    void SpareGone() override { m_spareLinks.fetch_sub(1); }
    // Resumes (event_engine_resumes.cpp).
    resume::Token IssueResumeToken(std::weak_ptr<EventConnection> connection,
                                   EventWorker& worker) override;
    void WithdrawResumeToken(const resume::Token& token) override;
    void ReturnResumeToken(const resume::Token& token, std::weak_ptr<EventConnection> connection,
                           EventWorker& worker) override;
    bool HandOnResume(const resume::Token& token, std::uint64_t peerTaken,
                      asio::ip::tcp::socket& link, OpenedLink& opened, const ConnectionReport& from,
                      EventWorker& on) override;
    void ConnectionHandedOn() override;
    void MoveAddress(const net::IpAddress& from, const net::IpAddress& to) override;
    RelayEvents& Events() override { return m_events; }
    bool FarRelayTakesHello() const override;
    void FarRelayCutHello() override;
    void FarRelayIsOlder() override;

    bool BeginRun(const StartRequest& request, bool resetTotals);
    // Checks the request and makes the run it describes; reports a refusal.
    std::shared_ptr<RelayRun> MakeRun(const StartRequest& request);
    void ReportUnresolvedTarget(const RelayRun& run);
    void SetState(RunState state);
    // Until the listening run has ended (every acceptor closed).
    bool WaitForRunEnd(std::chrono::milliseconds timeout);
    void Accept(EventListener& listener);
    void OnAccepted(std::error_code error, asio::ip::tcp::socket client,
                    const asio::ip::tcp::endpoint& peer, asio::ip::tcp::socket target,
                    const RelayRun* targetOpenedFor, EventWorker& accepting,
                    EventListener& listener);
    // A peer the run trusts to open with a PROXY header (a balancer).
    static bool TrustedForProxy(const StartRequest& settings, const asio::ip::tcp::endpoint& peer);
    // Reads a trusted peer's header, then takes the client it names.
    void ReadProxyHeader(asio::ip::tcp::socket client, const asio::ip::tcp::endpoint& peer,
                         asio::ip::tcp::socket target, const RelayRun* targetOpenedFor,
                         EventWorker& accepting, EventListener& listener);
    void ReportProxyHeaderFailed(const asio::ip::tcp::endpoint& peer,
                                 std::chrono::steady_clock::duration took);
    // The checks, then the hand-over to a worker or the refusal.
    void TakeClient(asio::ip::tcp::socket client, const asio::ip::tcp::endpoint& peer,
                    std::optional<PeerAddress> reached, asio::ip::tcp::socket target,
                    const RelayRun* targetOpenedFor, EventWorker& accepting,
                    EventListener& listener);
    void RetryAcceptAfterError(EventListener& listener, std::error_code error);
    // Counts the client in, or refuses it (the address's cap, the limit).
    bool Admit(const PeerAddress& client, const StartRequest& settings);
    // The refusal text, then the end of the stream.
    void Refuse(asio::ip::tcp::socket client, const StartRequest& settings);
    void CountRefusal(const PeerAddress& peer, RefusalReason reason);
    // Ends the run numbered `run`, once, from any thread.
    void EndRun(unsigned run);
    // On the listener's worker thread; the last one closed ends the run.
    void CloseListener(EventListener& listener);
    // Where clients go (event_engine_steering.cpp), from any worker's thread:
    // the worker whose context an accept fills, the one that serves the
    // client once it is admitted, and the move from one to the other.
    EventWorker& AcceptingWorker(EventListener& listener);
    EventWorker& ServingWorker(EventWorker& accepting);
    static bool MoveClient(asio::ip::tcp::socket& client, asio::ip::tcp::socket& target,
                           EventWorker& to);
    std::size_t LeastBusyWorker() const;
    void SteerClients();
    // Sealed links opened ahead (event_engine_spares.cpp), on the worker's thread.
    std::shared_ptr<EventConnection> TakeSpare(EventWorker& worker, const RelayRun& run);
    // `unused`: a socket opened for the target that no client needs now.
    void OpenSpares(EventWorker& worker, const std::shared_ptr<const RelayRun>& run,
                    asio::ip::tcp::socket unused);
    void CloseSpares(EventWorker& worker);

    RelayEvents& m_events;
    TrafficCounters m_traffic;
    std::vector<std::unique_ptr<EventWorker>> m_workers;
    // After the workers: it ends, and posts no more answers, before their
    // contexts go.
    LookupPool m_lookups;
    ListenerSet m_listeners;
    std::atomic<int> m_openListeners{0};  // of the run that listens
    // The listener as asked for, which a reload compares with.
    net::IpAddress m_bindAddress;
    int m_requestedPort = 0;

    std::atomic<int> m_limit{0};  // of the run that listens
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_draining{false};
    std::atomic<RunState> m_state{RunState::Idle};
    std::atomic<std::uint64_t> m_lastId{0};
    // Moves on when a run begins to end, so what that run left pending is told apart.
    std::atomic<unsigned> m_runNumber{0};
    std::atomic<int> m_listeningPort{0};

    ClientAdmission m_admission;       // the allow-list, the per-address cap and the limit
    std::atomic<int> m_live{0};        // open connections
    std::atomic<int> m_spareLinks{0};  // opened ahead, on every worker
    // Server mode: the connections of resumable links, by the token of their next resume.
    struct ResumeHandle {
        std::weak_ptr<EventConnection> connection;
        EventWorker* worker;
    };
    resume::TokenBook<ResumeHandle> m_resumeTokens;
    // Client mode: when a far relay last cut a handshake that offered to
    // resume, in steady-clock ticks, and whether that was said in the log.
    std::atomic<std::int64_t> m_helloCutAt{0};
    std::atomic<bool> m_helloCutSaid{false};
    // Whether the system takes the listener for new clients from us, and
    // the worker whose listener it is now.
    std::atomic<bool> m_steering{false};
    std::atomic<std::size_t> m_steeredTo{0};
    std::mutex m_steerLock;                  // one change of the listener at a time
    StrangerGate<EventWorker*> m_strangers;  // a sealed Server-mode run's, before they show the key
    std::atomic<std::int64_t> m_denied{0};
    std::atomic<std::int64_t> m_refused{0};
    // Sealed farewells under way (refusals, a target that cannot be
    // reached); shared with them, since one may end after the engine.
    FarewellCount m_sealedFarewells = std::make_shared<FarewellPlaces>();

    std::mutex m_endLock;  // with m_ended: a connection or a run has ended
    std::condition_variable m_ended;
};
