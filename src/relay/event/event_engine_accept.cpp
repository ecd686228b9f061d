// The event engine's accept path: an accept on each listener, a trusted
// balancer's PROXY header, the checks a client passes (allow-list, its
// address's cap, the limit), and its hand-over to a worker or its refusal.
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/net.h"
#include "relay/event/asio_address.h"
#include "relay/event/asio_internals.h"
#include "relay/event/event_connection.h"
#include "relay/event/event_engine.h"
#include "relay/event/owned_socket.h"
#include "relay/event/proxy_intake.h"
#include "relay/refusal.h"

namespace {

using tcp = asio::ip::tcp;

// An accept that fails (out of descriptors, say) is tried again after this,
// so a lasting failure cannot spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// How long a PROXY header may take where the first-byte time-out is off.
constexpr auto kProxyHeaderDeadline = std::chrono::seconds(5);

}  // namespace

// The target's socket is opened before a client is accepted: out of
// descriptors, the client then waits in the listen queue until one is free,
// instead of being accepted and closed for want of a target connection. For
// an address it is set up in full; for a name it is set up only if the
// first address found has its family, and closed otherwise. Not in a sealed
// Server-mode run: most of whose accepted peers may be strangers that never
// reach the target, the connection opens its own once the key is shown.
void EventRelayEngine::Accept(EventListener& listener) {
    EventWorker& worker = AcceptingWorker(listener);
    const RelayRun& settings = *listener.run;
    const tcp family = TargetAheadIsV6(settings) ? tcp::v6() : tcp::v4();
    tcp::socket target(worker.context);
    std::error_code error;
    if (!IsSealedServer(settings)) {
        error = settings.target.literal ? OpenTargetSocket(target, family)
                                        : OpenNonBlocking(target, family);
    }
    if (error) {
        RetryAcceptAfterError(listener, error);
        return;
    }
    const unsigned run = listener.runNumber;
    const RelayRun* openedFor = &settings;
    // The accept fills in the client's address, which saves asking for it.
    AcceptNonBlocking(
        listener.acceptor, worker.context,
        [this, &worker, &listener, target = std::move(target), run, openedFor](
            std::error_code error, tcp::socket client, const tcp::endpoint& peer) mutable {
            // An accept of a run that has ended comes back aborted; by then a
            // new run may own the acceptor, which it must not touch.
            if (run != m_runNumber.load()) {
                return;
            }
            OnAccepted(error, std::move(client), peer, std::move(target), openedFor, worker,
                       listener);
        });
}

void EventRelayEngine::OnAccepted(std::error_code error, tcp::socket client,
                                  const tcp::endpoint& peer, tcp::socket target,
                                  const RelayRun* targetOpenedFor, EventWorker& accepting,
                                  EventListener& listener) {
    // A listener that failed under the run (shut down from outside, say)
    // ends it as Stop does.
    if (error == asio::error::operation_aborted || !listener.acceptor.is_open() ||
        (error && net::IsClosedListenerError(error.value()))) {
        EndRun(listener.runNumber);
        return;
    }
    if (error) {
        RetryAcceptAfterError(listener, error);
        return;
    }
    if (TrustedForProxy(listener.run->settings, peer)) {
        ReadProxyHeader(std::move(client), peer, std::move(target), targetOpenedFor, accepting,
                        listener);
    } else {
        TakeClient(std::move(client), peer, {}, std::move(target), targetOpenedFor, accepting,
                   listener);
    }
    Accept(listener);
}

bool EventRelayEngine::TrustedForProxy(const StartRequest& settings, const tcp::endpoint& peer) {
    return !settings.acceptProxyFrom.empty() &&
           net::IsAllowed(settings.acceptProxyFrom, ToIpAddress(peer.address()));
}

// The header is read before any check: the allow-list, the cap and the
// limit are for the client it names. It must come within the first-byte
// time-out, or kProxyHeaderDeadline where that is 0 (never): a balancer
// writes it at once.
void EventRelayEngine::ReadProxyHeader(tcp::socket client, const tcp::endpoint& peer,
                                       tcp::socket target, const RelayRun* targetOpenedFor,
                                       EventWorker& accepting, EventListener& listener) {
    const auto timeout = listener.run->settings.firstByteTimeout;
    const unsigned run = listener.runNumber;
    const auto since = std::chrono::steady_clock::now();
    EventWorker& home = listener.worker;
    auto held = std::make_shared<tcp::socket>(std::move(target));
    ProxyIntake::Start(
        std::move(client), timeout.count() > 0 ? timeout : kProxyHeaderDeadline,
        [this, peer, held, targetOpenedFor, &accepting, &listener, &home, run, since](
            tcp::socket socket, const ProxyIntake::Result& result) {
            // The intake ran on the client's worker, which may not be the
            // listener's: the rest is the listener's to do, on its thread.
            auto client = std::make_shared<tcp::socket>(std::move(socket));
            asio::post(home.context, [this, peer, held, targetOpenedFor, &accepting, &listener, run,
                                      since, client, result] {
                std::error_code ignored;
                // A run that has ended takes no client and reports none; a
                // health check is closed quietly, a failed header reported.
                if (run != m_runNumber.load() || result.outcome != ProxyIntake::Outcome::Proxied) {
                    client->close(ignored);
                    held->close(ignored);
                    if (run == m_runNumber.load() &&
                        result.outcome == ProxyIntake::Outcome::Failed) {
                        ReportProxyHeaderFailed(peer, std::chrono::steady_clock::now() - since);
                    }
                    return;
                }
                // A header with no address (PROXY over UNIX, say) leaves the
                // connection's own, as the protocol asks.
                tcp::endpoint from = peer;
                std::optional<PeerAddress> reached;
                if (result.addresses) {
                    from = tcp::endpoint(ToAsioAddress(result.addresses->source.address),
                                         result.addresses->source.port);
                    reached = PeerAddress{result.addresses->destination.address,
                                          result.addresses->destination.port};
                }
                TakeClient(std::move(*client), from, reached, std::move(*held), targetOpenedFor,
                           accepting, listener);
            });
        });
}

// Never a client, so no share or place to give back; reported as accepted
// and closed, so every count of connections still adds up.
void EventRelayEngine::ReportProxyHeaderFailed(const tcp::endpoint& peer,
                                               std::chrono::steady_clock::duration took) {
    const std::uint64_t id = m_lastId.fetch_add(1) + 1;
    ConnectionEnd end;
    end.connection = ConnectionReport{id, {ToIpAddress(peer.address()), peer.port()}, {}};
    end.reason = CloseReason::ProxyHeaderFailed;
    end.duration = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    m_events.ConnectionAccepted(end.connection);
    m_events.ConnectionClosed(end);
}

// `peer`: the client, as the accept or a PROXY header gave it; `reached`:
// where the header says it connected to.
void EventRelayEngine::TakeClient(tcp::socket client, const tcp::endpoint& peer,
                                  std::optional<PeerAddress> reached, tcp::socket target,
                                  const RelayRun* targetOpenedFor, EventWorker& accepting,
                                  EventListener& listener) {
    std::error_code ec;
    const PeerAddress from{ToIpAddress(peer.address()), peer.port()};
    // A sealed Server-mode run admits a client only once it shows the key.
    const StartRequest& settings = listener.run->settings;
    const bool stranger = IsSealedServer(*listener.run);
    if (!ClientAdmission::Allowed(listener.allowFrom, from.address)) {
        m_denied.fetch_add(1);
        client.close(ec);
        m_events.ClientRefused(from, RefusalReason::NotAllowed);
        return;
    }
    if (!stranger && !Admit(from, settings)) {
        Refuse(std::move(client), settings);
        return;
    }
    EventWorker& serving = ServingWorker(accepting);
    EventWorker& worker =
        &serving == &accepting || !MoveClient(client, target, serving) ? accepting : serving;
    m_live.fetch_add(1);
    worker.clients.fetch_add(1);
    SteerClients();
    const std::uint64_t id = m_lastId.fetch_add(1) + 1;
    m_events.ConnectionAccepted(ConnectionReport{id, from, {}});
    if (stranger) {
        CountStranger(from.address, id, worker);
    }
    // Opened for a run a reload has replaced, the target socket may be of
    // the wrong family: the connection opens its own.
    if (targetOpenedFor != listener.run.get()) {
        target.close(ec);
    }
    EventConnectionHost& host = *this;
    if (&worker == &listener.worker) {
        if (const auto spare = TakeSpare(worker, *listener.run)) {
            spare->AdoptClient(std::move(client), peer, id);
            OpenSpares(worker, listener.run, std::move(target));
        } else {
            auto connection = std::make_shared<EventConnection>(
                host, worker, listener.run, id, std::move(client), peer, std::move(target));
            connection->CameThrough(reached);
            connection->Start();
            OpenSpares(worker, listener.run, tcp::socket(worker.context));
        }
    } else {
        auto sockets = std::make_shared<std::pair<tcp::socket, tcp::socket>>(std::move(client),
                                                                             std::move(target));
        asio::post(worker.context, [&host, &worker, run = listener.run, id, sockets, peer,
                                    reached] {
            auto connection = std::make_shared<EventConnection>(
                host, worker, run, id, std::move(sockets->first), peer, std::move(sockets->second));
            connection->CameThrough(reached);
            connection->Start();
        });
    }
}

void EventRelayEngine::RetryAcceptAfterError(EventListener& listener, std::error_code error) {
    m_events.AcceptFailed(error);
    listener.acceptRetry.expires_after(kAcceptRetry);
    const unsigned run = listener.runNumber;
    listener.acceptRetry.async_wait([this, &listener, run](std::error_code ec) {
        if (run != m_runNumber.load()) {
            return;
        }
        if (ec || !listener.acceptor.is_open()) {
            EndRun(run);
            return;
        }
        Accept(listener);
    });
}

// Both shares are taken here, so a burst of clients is counted whole before
// any of them reaches its target.
bool EventRelayEngine::Admit(const PeerAddress& client, const StartRequest& settings) {
    const auto refused =
        m_admission.TakePlaces(client.address, settings.clientsPerAddress, m_limit.load());
    if (refused) {
        CountRefusal(client, *refused);
    }
    return !refused;
}

void EventRelayEngine::CountRefusal(const PeerAddress& peer, RefusalReason reason) {
    m_refused.fetch_add(1);
    m_events.ClientRefused(peer, reason);
}

// The refusal text, mapped in Server mode where the client is the far relay,
// then the end of the stream. (A sealed run refuses only key holders, on
// their handshake: RefuseKeyHolder.)
void EventRelayEngine::Refuse(tcp::socket client, const StartRequest& settings) {
    const EncodeMode mode = settings.encode;
    struct Refusal {
        tcp::socket socket;
        std::string text;
    };
    auto refusal = std::make_shared<Refusal>(Refusal{std::move(client), RefusalBytes(mode)});
    asio::async_write(refusal->socket, asio::buffer(refusal->text),
                      [refusal](std::error_code, std::size_t) {
                          std::error_code ignored;
                          refusal->socket.shutdown(tcp::socket::shutdown_both, ignored);
                          refusal->socket.close(ignored);
                      });
}
