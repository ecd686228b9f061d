// One client of the event engine and its target: the coordinator of its
// parts, which reports the connection's life to the engine (its open, its
// end). It owns both sockets and closes them, once, in Close; its parts use
// them and end the connection through it. Everything happens on the
// connection's worker thread; pending operations hold the connection alive,
// and Close ends them all.
//
// Road of a connection: reach the target (TargetReach), then relay both
// directions (EventPumps). The connection ends when both directions have
// ended, on an error, on the first-byte or idle time-out, or when the engine
// closes it.
//
// With a link key the side toward the other relay is sealed (the target in
// Client mode, the client in Server mode) instead of byte-mapped; the pumps
// run its handshake first. In Client mode the handshake runs once the
// target answers, and the client is read only when the link is open. In
// Server mode the client's handshake comes first and the target is reached
// only once the link is open, so a replayed handshake never reaches it.
// Until the client's first handshake message authenticates it is a
// stranger: it holds no share and no place of its address's cap, and has
// kFirstMessageDeadline to show the key; then the engine admits it as a
// client, or refuses it, before any key exchange. A Client-mode run may open
// links ahead, with no client yet, parked until one comes (SpareParking).
// Counts are of plain bytes, the same at both relays of a pair.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "relay/event/event_connection_host.h"
#include "relay/event/event_pumps.h"
#include "relay/event/event_worker.h"
#include "relay/event/resumable_link.h"
#include "relay/event/spare_parking.h"
#include "relay/event/target_reach.h"
#include "relay/relay_events.h"
#include "relay/relay_run.h"

class EventConnection : public std::enable_shared_from_this<EventConnection>,
                        private TargetReach::Owner,
                        private EventPumps::Owner,
                        private ResumableLink::Owner {
  public:
    using tcp = asio::ip::tcp;

    // The client already holds both its shares: the engine took them when it
    // admitted the client, so a burst of clients cannot pass the limit. In a
    // sealed Server-mode run it holds none yet: it is a stranger.
    // `target` is a socket opened for the target (or a closed one).
    EventConnection(EventConnectionHost& host, EventWorker& worker,
                    std::shared_ptr<const RelayRun> run, std::uint64_t id, tcp::socket client,
                    const tcp::endpoint& clientEndpoint, tcp::socket target);
    // A sealed link opened ahead in Client mode, with no client yet: it
    // connects, handshakes and waits on its worker's spare list until a
    // client takes it (AdoptClient) or it has waited kSpareLife. Until then
    // it holds no share, reports nothing and closes without a word.
    // `target` as above.
    EventConnection(EventConnectionHost& host, EventWorker& worker,
                    std::shared_ptr<const RelayRun> run, tcp::socket target);
    ~EventConnection();
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;

    // On the worker thread, once: registers with the worker and connects.
    void Start();
    // Ends both sockets and every pending operation; the first reason counts.
    void Close(CloseReason reason, std::error_code error = {});

    // A spare link whose handshake is done and which waits for a client.
    bool ReadyForClient() const { return m_parking.Parked() && !m_closed; }
    const RelayRun* Run() const { return m_run.get(); }
    // Where a PROXY header says the client connected to (none: this relay's
    // own address), for the header this connection sends its target.
    void CameThrough(const std::optional<PeerAddress>& reached) { m_reached = reached; }
    // Gives a ready spare link its client, which holds both its shares
    // already, and relays from now on as any connection.
    void AdoptClient(tcp::socket client, const tcp::endpoint& clientEndpoint, std::uint64_t id);

    // Server mode, on the connection's worker: a new link (its socket, as
    // released by the connection that read its Resume) for this connection,
    // whose far end has taken `peerTaken` units; `from` is who brought it.
    void AdoptLink(tcp::socket::native_handle_type link, tcp::endpoint::protocol_type protocol,
                   OpenedLink opened, std::uint64_t peerTaken, const ConnectionReport& from,
                   const resume::Token& token);
    // The same with a socket of this worker's.
    void AdoptLink(tcp::socket link, OpenedLink opened, std::uint64_t peerTaken,
                   const ConnectionReport& from, const resume::Token& token);

  private:
    using Clock = std::chrono::steady_clock;

    // Who is on the client's side, and what it holds of the engine's.
    enum class Standing {
        Spare,       // nobody yet: a link opened ahead
        Stranger,    // has not shown the key: counted among the worker's strangers
        TurnedAway,  // showed it, and was not admitted
        Client,      // holds a share per open direction and a place of its address's cap
        HandedOn,    // a client whose link resumed another connection: it ends unreported
    };

    // ConnectionLife, for the parts.
    std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }
    bool Closed() const override { return m_closed; }
    void End(CloseReason reason, std::error_code error) override { Close(reason, error); }
    // TargetReach::Owner.
    void TargetReached(const tcp::endpoint& answered) override;
    void ClientLeft() override;
    // EventPumps::Owner.
    void ShowedKey() override;
    void LinkOpened() override;
    // ResumableLink::Owner.
    void LinkBroke() override;
    void FirstRecord(const resume::Record& record) override;
    void Resumed() override;

    // Both directions, through a ResumableLink when the relays agreed to one.
    void StartPumps();
    tcp::socket& PlainSocket() { return IsSealedServer(*m_run) ? m_target : m_client; }
    tcp::socket& LinkSocket() { return IsSealedServer(*m_run) ? m_client : m_target; }
    // Client mode: a new link for a connection whose link broke, after a
    // pause that doubles with each try.
    void ScheduleRelink();
    void Relink();
    // A link opened for a resume (Relinking) is ready, or failed.
    void RelinkReady(EventConnection& link);
    void RelinkFailed();
    // A spare's link, for the connection it was opened for.
    OpenedLink GiveLink(tcp::socket& into);
    // Server mode: answers a resume this relay cannot take on the link that asked.
    void RefuseResumeOn(tcp::socket link, OpenedLink opened, resume::Refusal why);
    // Client mode: a far relay that cut a handshake offering to resume is
    // tried once more without the offer (an earlier release takes that).
    bool TryWithoutHello();
    std::int64_t BytesUp() const;
    std::int64_t BytesDown() const;
    Clock::time_point LastActivity() const;
    bool Moved() const;

    void TuneClient();
    // The run's PROXY header goes to the target before any other byte.
    void SendProxyHeader();
    void StartRelaying();
    // Whether the first-byte time-out still applies: nothing has moved since the accept.
    bool AwaitsFirstByte() const;
    void ArmQuietTimer();
    void OnQuietTimer();
    // A stranger that closes.
    void LeaveStrangers();
    // What Close does beyond a spare's quiet end: the client's last words and
    // how both sockets end.
    void EndSockets(CloseReason reason, std::error_code error);

    EventConnectionHost& m_host;
    EventWorker& m_worker;
    std::shared_ptr<const RelayRun> m_run;
    tcp::socket m_client;
    tcp::socket m_target;
    TargetReach m_reach;
    EventPumps m_pumps;
    SpareParking m_parking;
    asio::steady_timer m_quietTimer;  // the first-byte, idle, handshake and spare deadlines
    ConnectionReport m_report;        // its id, the client, and the target address that answered
    std::optional<PeerAddress> m_reached;
    std::vector<std::uint8_t> m_proxyHeader;         // while it is being written
    std::optional<ResumableLink> m_resumable;        // a sealed link both relays resume
    std::optional<resume::Token> m_token;            // Server mode: what names it for a resume
    std::optional<Clock::time_point> m_linkBrokeAt;  // while it waits for a new link
    asio::steady_timer m_relinkTimer;                // Client mode: the pause before the next try
    int m_relinkTries = 0;
    std::shared_ptr<EventConnection> m_relink;   // Client mode: the link being opened for it
    std::weak_ptr<EventConnection> m_relinkFor;  // on such a link: the connection it is for
    bool m_forRelink = false;                    // a link opened for a resume, not a spare
    bool m_triedWithoutHello = false;
    bool m_openReported = false;
    Clock::time_point m_started;
    Standing m_standing = Standing::Client;
    bool m_quietTimerArmed = false;
    bool m_closed = false;
};
