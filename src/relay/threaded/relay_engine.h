// The relay engine: one listening run at a time, two pump threads per
// connection, the connection count and the byte totals. It knows no window:
// it draws the totals on a TrafficDisplay and reports its run, its count and
// its clients as RelayEvents.
//
// PUBLIC INTERFACE (fixed; the dialog and the headless relay build on it).
// The private part is the engine's own and may change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/critical_section.h"
#include "platform/socket_handle.h"
#include "platform/thread_start.h"
#include "platform/wake_signal.h"
#include "relay/byte_map.h"
#include "relay/client_admission.h"
#include "relay/refusal.h"
#include "relay/relay_control.h"
#include "relay/relay_events.h"
#include "relay/relay_run.h"
#include "relay/start_request.h"
#include "relay/stranger_gate.h"
#include "seal/link_sealer.h"
#include "stats/traffic_counters.h"

struct ConnectionSockets;
struct RelayConnection;

class RelayEngine final : public RelayControl {
  public:
    // `totals` gets the byte totals; the run, the count and the clients are
    // reported to `events`. Both outlive the engine's threads.
    RelayEngine(TrafficDisplay& totals, RelayEvents& events);
    // Only valid once no worker thread is left (see WaitForWorkers).
    ~RelayEngine() override;
    RelayEngine(const RelayEngine&) = delete;
    RelayEngine& operator=(const RelayEngine&) = delete;

    // Start command (UI thread). On a refusal the reason has been reported
    // and false is returned; true once the accept thread runs.
    bool StartListening(const StartRequest& request) override;
    // Stop command (UI thread): ends the listening run, not its connections.
    void StopListening() override;
    // A new run with the request's settings; the old run's connections keep theirs.
    bool Reconfigure(const StartRequest& request) override;
    bool KeepsListenerOnReconfigure() const override { return false; }
    // Stops listening and waits for the connections; it never cuts them.
    bool Drain(std::chrono::milliseconds grace,
               const std::function<void()>& stoppedAccepting) override;
    // Its threads are never joined or stopped.
    bool ThreadsMayOutliveIt() const override { return true; }

    // Speed tick (UI thread, once a second): growth of both totals since the
    // previous tick; the samples move on whether or not the display is hidden.
    SpeedSample TickSpeeds() override;
    // Redraws both totals through the display (UI thread, no lock taken).
    void RefreshTrafficDisplay() override;
    void ResetTrafficCounters();

    // While hidden, totals are counted but not shown; the count is always reported.
    void SetHidden(bool hidden) override;

    int ConnectionCount() const override;
    int LiveConnections() const override;
    std::int64_t BytesUp() const override;
    std::int64_t BytesDown() const override;
    // Local port of the current or last run as the system bound it (a run on port 0 gets one).
    int ListeningPort() const override;
    bool IsListening() const override;  // an accept thread exists
    // Clients closed at once because no allowFrom range holds their address.
    std::int64_t DeniedCount() const override;
    std::int64_t RefusedCount() const override;

    // Waits until no accept or pump thread is left, at most timeoutMs. For
    // tests and for a clean exit of the headless relay.
    bool WaitForWorkers(int timeoutMs) override;

  private:
    friend unsigned gAcceptThread(void* argument);
    friend unsigned gClientThread(void* argument);
    friend unsigned gServerThread(void* argument);
    friend class ConnectionCountShare;
    friend struct ConnectionSockets;
    template <unsigned (RelayEngine::*Pump)(RelayConnection&)>
    friend unsigned RunPumpThread(void* argument);

    // Creates, binds and listens into m_hListenSocket; reports why on failure.
    bool OpenListener(const StartRequest& request);
    void ReportListenFailed(ListenStep step, std::error_code error);
    bool BeginAcceptThread();

    unsigned AcceptLoop();
    void AcceptUntilStopped();
    bool AcceptPending();
    bool ReportAcceptError(int error);
    void AdmitClient(net::Socket client, const PeerAddress& peer, bool stranger);
    void RefuseClient(net::Socket client, const PeerAddress& peer, RefusalReason reason);
    void EndAcceptRun();

    // Strangers (stranger_admission.cpp). The pump waits for the first
    // message and puts the client through the checks; a link holding that
    // message, its answer held, when the client was admitted.
    std::optional<seal::LinkSealer> AdmitStranger(RelayConnection& record);
    void CountStranger(const PeerAddress& peer, std::uint64_t id, net::Socket client);
    // A key holder's places (the address's cap, the limit); false, and
    // counted as refused, when a bound is reached.
    bool TakePlaces(ConnectionSockets& sockets, const StartRequest& settings);
    // Answers a key holder's handshake with the refusal, sealed.
    void RefuseKeyHolder(net::Socket client, seal::LinkSealer& link);

    unsigned ClientPump(RelayConnection& record);
    unsigned ServerPump(RelayConnection& record);
    bool ConnectTarget(RelayConnection& record);
    bool BeginServerPump(const RelayConnection& record);
    // The sealed link's handshake on its socket (a held answer given first);
    // false (its end recorded) when it failed. Plain bytes that came with it
    // go to early.
    bool SealLink(RelayConnection& record, seal::LinkSealer& link,
                  std::vector<std::uint8_t>& early);
    bool SealTargetLink(RelayConnection& record, std::vector<std::uint8_t>& early);
    void TellTargetFailed(const RelayConnection& record);
    bool PassEarlyBytes(const RelayConnection& record, const std::vector<std::uint8_t>& early);
    void PumpChunks(RelayConnection& record, TrafficDirection direction);
    void EndClientInOrder(const ConnectionSockets& sockets);
    void AdjustConnectionCount(bool up);
    // By the last pump to let go of a connection, once its sockets are closed.
    void ReportConnectionClosed(const ConnectionEnd& end, bool counted);

    // Every worker thread is begun through here and calls WorkerFinished as
    // its last act, so WaitForWorkers knows when the engine is unused.
    bool BeginWorker(platform::ThreadEntry entry, void* argument);
    void WorkerFinished();

    RelayEvents& m_events;
    TrafficCounters m_traffic;  // m_nBytesUp/Down, their samples, m_csTraffic, m_bHidden

    // The current run: set by Start before its accept thread begins and read
    // by that thread alone; each admitted client keeps the one it came with.
    std::shared_ptr<const RelayRun> m_run;

    CCriticalSection m_csCount;              // the count together with its report
    std::atomic<int> m_nConnectionCount{0};  // live pump threads, as the window shows them
    // A client's two shares are taken as it is admitted and given back one
    // per pump thread as it ends, so a burst of clients cannot pass the
    // limit before any of their threads has run.
    ClientAdmission m_admission;

    // The accept thread owns and closes the listener; Stop only raises the flag
    // and wakes it, so no accept ever runs on a closed handle.
    net::Socket m_hListenSocket = net::kInvalidSocket;
    net::WakeSignal m_wake;
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bListening{false};  // an accept thread exists
    std::atomic<int> m_nListeningPort{0};

    std::atomic<std::int64_t> m_nDeniedCount{0};
    std::atomic<std::int64_t> m_nRefusedCount{0};
    std::atomic<std::uint64_t> m_nLastConnectionId{0};
    std::atomic<int> m_nLiveConnections{0};  // accepted, not yet reported closed
    std::atomic<int> m_nLiveWorkers{0};
    FarewellPlaces m_sealedRefusals;  // under way on their pump threads

    // A thread for each stranger: fewer of them in all than the event engine's.
    static constexpr std::size_t kStrangersInAll = 256;
    StrangerGate<net::Socket> m_strangers{kStrangersInAll};
};
