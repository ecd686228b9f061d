// A connection to a sealed Server-mode relay before it shows the key: a
// stranger, bounded apart from the clients, until its first handshake
// message authenticates and the engine admits it (or refuses it) before
// any key exchange is made.
#include "relay/event/event_connection.h"

void EventConnection::ShowedKey(Direction& direction) {
    // The engine counts it out of the strangers as it decides.
    m_stranger = false;
    m_worker.strangers.erase(m_report.id);
    switch (m_host.ShowedKey(m_report, m_run->settings)) {
        case KeyShown::Admitted:
            m_counted = true;
            m_shares = 2;
            if (const auto error = m_sealer->Answer()) {
                LinkFailed(*error);
                return;
            }
            ArmQuietTimer();  // the stranger's deadline gives way to the handshake's
            HandshakeStep(direction);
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
            m_host.RefuseKeyHolder(std::move(m_client), std::move(*m_sealer));
            m_sealer.reset();
            Close(CloseReason::Refused);
            return;
    }
}

// A stranger that closes.
void EventConnection::LeaveStrangers() {
    if (!m_stranger) {
        return;
    }
    m_stranger = false;
    m_worker.strangers.erase(m_report.id);
    m_host.StrangerGone(m_report.id);
}
