#include "relay/event/event_connection.h"

#include <asio/write.hpp>

#include <algorithm>

#include "platform/net.h"
#include "relay/event/asio_address.h"
#include "relay/link_close_reason.h"
#include "relay/pending_strangers.h"
#include "relay/proxy/proxy_header.h"

namespace {

// Keep-alive on the client's socket finds a client that vanished (a laptop
// that slept, a NAT that forgot the flow) even with no idle time-out; no
// delay keeps request/response latency down for small chunks. Where accepted
// sockets keep the listener's settings they are there already. Reads are made
// without waiting, so the socket is non-blocking (set once: each setting is a
// system call). The target's socket was opened with all of these.
void TuneClientSocket(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    if (!net::kAcceptedSocketsKeepTuning) {
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        net::SetKeepAliveTimes(static_cast<net::Socket>(socket.native_handle()));  // turns it on
    }
    if (!socket.non_blocking()) {
        socket.non_blocking(true, ignored);
    }
}

PeerAddress PeerOf(const asio::ip::tcp::endpoint& endpoint) {
    return {ToIpAddress(endpoint.address()), endpoint.port()};
}

}  // namespace

EventConnection::EventConnection(EventConnectionHost& host, EventWorker& worker,
                                 std::shared_ptr<const RelayRun> run, std::uint64_t id,
                                 tcp::socket client, const tcp::endpoint& clientEndpoint,
                                 tcp::socket target)
    : m_host(host),
      m_worker(worker),
      m_run(std::move(run)),
      m_client(std::move(client)),
      m_target(std::move(target)),
      m_reach(*this, host, worker, *m_run, m_client, m_target),
      m_pumps(*this, host, worker, *m_run, m_client, m_target),
      m_parking(*this, worker, m_target),
      m_quietTimer(worker.context),
      m_report{id, PeerOf(clientEndpoint), {}},
      m_relinkTimer(worker.context),
      m_started(Clock::now()),
      m_standing(IsSealedServer(*m_run) ? Standing::Stranger : Standing::Client) {
    m_pumps.MarkActive(m_started);
}

EventConnection::EventConnection(EventConnectionHost& host, EventWorker& worker,
                                 std::shared_ptr<const RelayRun> run, tcp::socket target)
    : EventConnection(host, worker, std::move(run), 0, tcp::socket(worker.context), {},
                      std::move(target)) {
    m_standing = Standing::Spare;
}

EventConnection::~EventConnection() = default;

// Non-blocking from now on: the watch for a client leaving peeks without waiting.
void EventConnection::TuneClient() {
    TuneClientSocket(m_client);
}

// A stranger's handshake comes before its target; anyone else's target
// comes first.
void EventConnection::Start() {
    m_worker.live.insert(shared_from_this());
    if (m_standing == Standing::Spare) {
        m_reach.Start(false);
        return;
    }
    TuneClient();
    if (m_standing == Standing::Stranger) {
        m_worker.strangers.emplace(m_report.id, weak_from_this());
        m_pumps.Start();
        ArmQuietTimer();
        return;
    }
    ArmQuietTimer();
    m_reach.Start(true);
}

void EventConnection::TargetReached(const tcp::endpoint& answered) {
    m_report.target = PeerOf(answered);
    if (m_run->settings.sendProxy != SendProxy::Off && m_standing != Standing::Spare) {
        SendProxyHeader();
        return;
    }
    StartRelaying();
}

// In plain on the target's socket, whatever the run seals or maps: only this
// relay's own target reads it (a Client-mode run with a key, whose target is
// the far relay, is refused with it at config time).
void EventConnection::SendProxyHeader() {
    std::error_code ec;
    const PeerAddress reached = m_reached ? *m_reached : PeerOf(m_client.local_endpoint(ec));
    const auto version =
        m_run->settings.sendProxy == SendProxy::V1 ? proxy::Version::v1 : proxy::Version::v2;
    m_proxyHeader = proxy::WriteHeader(
        version, proxy::Addresses{{m_report.client.address, m_report.client.port},
                                  {reached.address, reached.port}});
    asio::async_write(m_target, asio::buffer(m_proxyHeader),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                          if (self->m_closed) {
                              return;
                          }
                          if (error) {
                              self->Close(CloseReason::Reset, error);
                              return;
                          }
                          self->m_proxyHeader.clear();
                          self->StartRelaying();
                      });
}

void EventConnection::StartRelaying() {
    if (m_standing != Standing::Spare && !m_openReported) {
        m_openReported = true;
        m_host.ConnectionOpened(m_report);  // a spare's client is reported when it comes
    }
    m_pumps.MarkActive(Clock::now());
    if (m_resumable) {
        m_resumable->StartServing(*m_token);
    } else {
        m_pumps.Start();
    }
    ArmQuietTimer();
}

void EventConnection::ClientLeft() {
    Close(m_pumps.ClientLeft());
}

// The client's link (Server mode) opens before its target is reached: only
// now is the client known to hold the key. A link toward the target opens
// once it answered.
void EventConnection::LinkOpened() {
    if (!m_reach.Reached()) {
        m_host.KeyHolderProven(m_report.client.address);
        ArmQuietTimer();
        if (m_pumps.Resumable()) {
            // Its first record says whether it is a new connection or a resume.
            m_resumable.emplace(static_cast<ResumableLink::Owner&>(*this), m_host, m_worker, *m_run,
                                PlainSocket(), LinkSocket());
            m_resumable->AwaitFirstRecord(m_pumps.TakeOpenedLink());
            return;
        }
        // A client whose bytes are already held has spoken: nothing to watch.
        m_reach.Start(!m_pumps.Moved());
    } else if (m_standing == Standing::Spare) {
        if (m_triedWithoutHello) {
            m_host.FarRelayIsOlder();
        }
        if (const auto owner = m_relinkFor.lock()) {
            owner->RelinkReady(*this);
            return;
        }
        m_parking.Park(m_pumps.LinkSpokeFirst());
        ArmQuietTimer();
    } else {
        if (m_triedWithoutHello) {
            m_host.FarRelayIsOlder();
        }
        StartPumps();
    }
}

void EventConnection::AdoptClient(tcp::socket client, const tcp::endpoint& clientEndpoint,
                                  std::uint64_t id) {
    m_standing = Standing::Client;
    m_parking.Unpark();
    m_host.SpareGone();
    m_client = std::move(client);
    m_report.id = id;
    m_report.client = PeerOf(clientEndpoint);
    m_started = Clock::now();
    m_pumps.MarkActive(m_started);
    TuneClient();
    m_host.ConnectionOpened(m_report);
    StartPumps();
    ArmQuietTimer();
}

// The engine counts it out of the strangers as it decides.
void EventConnection::ShowedKey() {
    m_standing = Standing::TurnedAway;
    m_worker.strangers.erase(m_report.id);
    switch (m_host.ShowedKey(m_report, m_run->settings)) {
        case KeyShown::Admitted:
            m_standing = Standing::Client;
            m_pumps.Answer();
            ArmQuietTimer();  // the stranger's deadline gives way to the handshake's
            return;
        case KeyShown::PushedOut:
            Close(CloseReason::PushedOut);
            return;
        case KeyShown::KeyExchangeLimit:
            Close(CloseReason::KeyExchangeLimit);
            return;
        case KeyShown::Refused:
            // The refusal answers the handshake on the client's socket, which
            // this connection no longer holds.
            m_host.RefuseKeyHolder(std::move(m_client), m_pumps.TakeHandshake());
            Close(CloseReason::Refused);
            return;
    }
}

void EventConnection::LeaveStrangers() {
    if (m_standing != Standing::Stranger) {
        return;
    }
    m_standing = Standing::TurnedAway;
    m_worker.strangers.erase(m_report.id);
    m_host.StrangerGone(m_report.id);
}

bool EventConnection::AwaitsFirstByte() const {
    return m_standing != Standing::Spare && m_run->settings.firstByteTimeout.count() > 0 &&
           !m_reach.ClientSpoke() && !Moved();
}

// One timer for every quiet time-out, moved on only when it fires: a chunk
// just notes the time, which costs far less than re-arming a timer for every
// chunk. It runs to the nearest of the first-byte deadline, while nothing has
// moved since the accept, a parked spare's end, a sealed link's handshake
// deadline, a stranger's deadline for its first message, and the idle one,
// once the target answered.
void EventConnection::ArmQuietTimer() {
    if (m_closed) {
        return;
    }
    const auto& settings = m_run->settings;
    auto deadline = Clock::time_point::max();
    if (AwaitsFirstByte()) {
        deadline = m_started + settings.firstByteTimeout;
    }
    if (m_parking.Parked()) {
        deadline = std::min(deadline, m_parking.Deadline());
    }
    if (m_pumps.Handshaking()) {
        deadline = std::min(deadline, m_pumps.HandshakeStarted() + kHandshakeDeadline);
    }
    if (m_standing == Standing::Stranger) {
        deadline = std::min(deadline, m_started + kFirstMessageDeadline);
    }
    if (m_reach.Reached() && settings.idleTimeout.count() > 0) {
        deadline = std::min(deadline, LastActivity() + settings.idleTimeout);
    }
    if (m_resumable && !m_reach.Reached() && !m_token) {
        // A link that opened owes its first record within the handshake's time.
        deadline = std::min(deadline, m_pumps.HandshakeStarted() + kHandshakeDeadline);
    }
    if (m_linkBrokeAt) {
        deadline = std::min(deadline, *m_linkBrokeAt + settings.resumeTimeout);
    }
    if (deadline == Clock::time_point::max() ||
        (m_quietTimerArmed && m_quietTimer.expiry() == deadline)) {
        return;
    }
    m_quietTimerArmed = true;
    m_quietTimer.expires_at(deadline);
    m_quietTimer.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec && !self->m_closed) {
            self->m_quietTimerArmed = false;
            self->OnQuietTimer();
        }
    });
}

void EventConnection::OnQuietTimer() {
    const Clock::time_point now = Clock::now();
    const auto& settings = m_run->settings;
    if (m_parking.Parked() && now >= m_parking.Deadline()) {
        Close(CloseReason::ClientClosed);  // unused: ends in order, quietly
        return;
    }
    if (AwaitsFirstByte() && now - m_started >= settings.firstByteTimeout) {
        Close(CloseReason::FirstByteTimeout);
        return;
    }
    if ((m_standing == Standing::Stranger && now - m_started >= kFirstMessageDeadline) ||
        ((m_pumps.Handshaking() || (m_resumable && !m_reach.Reached() && !m_token)) &&
         now - m_pumps.HandshakeStarted() >= kHandshakeDeadline)) {
        Close(CloseReason::HandshakeFailed);
        return;
    }
    if (m_linkBrokeAt && now - *m_linkBrokeAt >= settings.resumeTimeout) {
        Close(CloseReason::ResumeTimeout);
        return;
    }
    if (m_reach.Reached() && settings.idleTimeout.count() > 0 &&
        now - LastActivity() >= settings.idleTimeout) {
        Close(CloseReason::IdleTimeout);
        return;
    }
    ArmQuietTimer();
}

void EventConnection::Close(CloseReason reason, std::error_code error) {
    if (m_closed || (reason == CloseReason::HandshakeFailed && TryWithoutHello())) {
        return;
    }
    m_closed = true;
    m_quietTimer.cancel();
    m_relinkTimer.cancel();
    m_reach.Stop();
    LeaveStrangers();
    if (m_token) {
        m_host.WithdrawResumeToken(*m_token);
    }
    if (m_relink) {
        m_relink->m_relinkFor.reset();
        m_relink->Close(CloseReason::Stopped);
        m_relink.reset();
    }
    std::error_code ignored;
    if (m_standing == Standing::Spare) {
        // No client, no share, nothing to report; the far relay reads an
        // orderly end before any message, which costs it nothing.
        m_target.close(ignored);
        if (m_forRelink) {
            const auto owner = m_relinkFor.lock();
            m_worker.live.erase(shared_from_this());
            if (owner) {
                owner->RelinkFailed();
            }
            return;
        }
        auto& spares = m_worker.spares;
        spares.erase(std::remove(spares.begin(), spares.end(), shared_from_this()), spares.end());
        m_host.SpareGone();
        m_worker.live.erase(shared_from_this());
        return;
    }
    const bool client = m_standing == Standing::Client || m_standing == Standing::HandedOn;
    const int shares =
        !client ? 0 : (m_resumable ? m_resumable->OpenDirections() : m_pumps.OpenDirections());
    if (m_standing == Standing::HandedOn) {
        // Its link went on to the connection it resumed, with its address's place.
        m_client.close(ignored);
        m_target.close(ignored);
        m_worker.clients.fetch_sub(1);
        m_host.ReleaseShares(shares);
        m_host.ConnectionHandedOn();
        m_worker.live.erase(shared_from_this());
        return;
    }
    EndSockets(reason, error);
    m_worker.clients.fetch_sub(1);
    m_host.ReleaseShares(shares);
    ConnectionEnd end;
    end.connection = m_report;
    end.reason = reason;
    end.error = error;
    end.farTarget = m_resumable ? m_resumable->FarTarget() : m_pumps.FarTarget();
    end.bytesUp = BytesUp();
    end.bytesDown = BytesDown();
    end.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started);
    m_host.ConnectionClosed(end, client);
    // Last: this may drop the final reference but one, held by the caller.
    m_worker.live.erase(shared_from_this());
}

void EventConnection::EndSockets(CloseReason reason, std::error_code error) {
    std::error_code ignored;
    // A sealed client whose target cannot be reached hears so inside the
    // link, which then ends in order; the socket leaves this connection to
    // say it.
    auto words = m_resumable ? m_resumable->TargetFailureWords(reason, error)
                             : m_pumps.TargetFailureWords(reason, error);
    if (words) {
        m_client.cancel(ignored);  // a watch for it leaving, if any, ends here
        m_host.SayFarewell(std::move(m_client), std::move(*words));
    }
    const bool inOrder = reason == CloseReason::ClientClosed ||
                         reason == CloseReason::TargetClosed ||
                         reason == CloseReason::FarTargetFailed;
    // A resumable link that is up tells the far relay the connection ends,
    // so it does not wait to resume it; the link then closes in order.
    const bool farRelayTold = m_resumable && !inOrder && m_resumable->Stop();
    if ((m_pumps.Sealed() || m_resumable) && !inOrder) {
        // A sealed connection that did not end in order (a cut or forged
        // stream, a time-out, a stop) is reset on both sides: a close would
        // send an orderly end, and the program behind the relay would take
        // the cut stream for a whole one.
        PlainSocket().set_option(asio::socket_base::linger(true, 0), ignored);
        if (!farRelayTold) {
            LinkSocket().set_option(asio::socket_base::linger(true, 0), ignored);
        }
    } else if (m_resumable) {
        m_resumable->Stop();
    }
    if (reason == CloseReason::FarTargetFailed) {
        // The client may have sent bytes the link never took: a close with
        // them unread would reset its connection. It is read to its end.
        m_client.cancel(ignored);
        m_host.SayFarewell(std::move(m_client), {});
    }
    m_client.close(ignored);
    m_target.close(ignored);
}
