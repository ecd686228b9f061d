// A sealed Server-mode run's strangers, on the threaded engine: a client
// counts as one only once its first handshake message authenticates under
// the key. Until then it holds no place of the limit, only its thread and a
// place among the strangers; then it is put through a client's checks (the
// rate of key exchanges, the limit) before any key exchange is made for it.
#include <chrono>
#include <vector>

#include "platform/net.h"
#include "relay/link_close_reason.h"
#include "relay/refusal.h"
#include "relay/start_checks.h"
#include "relay/threaded/link_handshake.h"
#include "relay/threaded/relay_connection.h"
#include "relay/threaded/relay_engine.h"
#include "relay/threaded/send_all.h"

namespace {

bool ShowedKeyOrFailed(const seal::LinkSealer& link) {
    return link.AwaitingAnswer();
}

bool CanSealRefusal(const seal::LinkSealer& link) {
    return link.CanSeal();
}

}  // namespace

// The stranger's count among the strangers, ended on every way out of the
// wait for its first message, a thrown exception included, and before its
// socket can be closed: a socket still counted may be shut by a push-out.
class StrangerMark {
  public:
    StrangerMark(StrangerGate<net::Socket>& gate, std::uint64_t id) : m_gate(gate), m_id(id) {}
    ~StrangerMark() {
        if (m_counted) {
            m_gate.Left(m_id);
        }
    }
    StrangerMark(const StrangerMark&) = delete;
    StrangerMark& operator=(const StrangerMark&) = delete;

    // It failed before it showed the key: true when it still was counted,
    // false when a newer stranger pushed it out meanwhile.
    bool Left() {
        m_counted = false;
        return m_gate.Left(m_id);
    }
    KeyVerdict ShowedKey(const net::IpAddress& address) {
        m_counted = false;
        return m_gate.ShowedKey(address, m_id);
    }

  private:
    StrangerGate<net::Socket>& m_gate;
    std::uint64_t m_id;
    bool m_counted = true;
};

void RelayEngine::CountStranger(const PeerAddress& peer, std::uint64_t id, net::Socket client) {
    if (const auto pushed = m_strangers.Arrived(peer.address, {id, client})) {
        // Its thread wakes to a closed stream and finds itself counted out.
        // Still counted until now, so its socket is still its own.
        net::Shutdown(pushed->where, net::ShutdownHow::Both);
    }
}

bool RelayEngine::TakePlaces(ConnectionSockets& sockets, const StartRequest& settings) {
    const PeerAddress& client = sockets.ending.connection.client;
    const auto refused = m_admission.TakePlaces(client.address, settings.clientsPerAddress,
                                                settings.connectionLimit);
    if (refused) {
        m_nRefusedCount.fetch_add(1);
        m_events.ClientRefused(client, *refused);
        return false;
    }
    sockets.counted = true;
    return true;
}

std::optional<seal::LinkSealer> RelayEngine::AdmitStranger(RelayConnection& record) {
    ConnectionSockets& sockets = *record.pSockets;
    const ConnectionReport& connection = sockets.ending.connection;
    StrangerMark mark(m_strangers, connection.id);
    seal::LinkSealer link(seal::Role::responder, *record.pRun->settings.linkKey);
    link.HoldReply();  // no key exchange before the checks below
    std::vector<std::uint8_t> none;
    const auto failure =
        DriveHandshake(sockets.hClientSocket, link, ShowedKeyOrFailed,
                       std::chrono::steady_clock::now() + kFirstMessageDeadline, none);
    if (failure) {
        if (mark.Left()) {
            sockets.ending.Failed(failure->reason, failure->error);
        } else {
            sockets.ending.Failed(CloseReason::PushedOut);
        }
        return std::nullopt;
    }
    switch (mark.ShowedKey(connection.client.address)) {
        case KeyVerdict::PushedOut:
            sockets.ending.Failed(CloseReason::PushedOut);
            return std::nullopt;
        case KeyVerdict::KeyExchangeLimit:
            sockets.ending.Failed(CloseReason::KeyExchangeLimit);
            return std::nullopt;
        case KeyVerdict::KeyExchange:
            break;
    }
    if (!TakePlaces(sockets, record.pRun->settings)) {
        sockets.ending.Failed(CloseReason::Refused);
        RefuseKeyHolder(sockets.hClientSocket, link);
        return std::nullopt;
    }
    return link;
}

// Only the initiator that made the handshake can read the refusal, so it
// goes out with the reply; the client's confirmation is then read, so the
// close does not reset the connection under the refusal. Past the bound of
// refusals at once, the client is only closed.
void RelayEngine::RefuseKeyHolder(net::Socket client, seal::LinkSealer& link) {
    if (!m_sealedRefusals.TryTake()) {
        return;
    }
    struct RefusalPlace {
        FarewellPlaces& places;
        ~RefusalPlace() { places.GiveBack(); }
    } place{m_sealedRefusals};
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeDeadline;
    std::vector<std::uint8_t> ignored;
    if (link.Answer() || DriveHandshake(client, link, CanSealRefusal, deadline, ignored)) {
        return;
    }
    if (!SealRefusal(link)) {
        SayFarewell(client, link.TakeOutput());
    }
}
