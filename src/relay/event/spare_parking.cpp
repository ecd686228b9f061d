/*
 * Parks a spare link unless the far relay already spoke, then waits for the link to turn readable;
 * any byte, end or error from the far relay while still parked counts as a refusal.
 */
#include "relay/event/spare_parking.h"

void SpareParking::Park(bool farRelaySpoke) {
    if (farRelaySpoke) {
        Refused();
        return;
    }
    m_parked = true;
    m_parkedAt = Clock::now();
    m_link.async_wait(
        asio::ip::tcp::socket::wait_read, [this, life = m_owner.KeepAlive()](std::error_code ec) {
            // Unpark clears m_parked before cancelling, so a wait it wakes never refuses a link a
            // client took.
            if (m_parked && !m_owner.Closed() && ec != asio::error::operation_aborted) {
                Refused();
            }
        });
}

void SpareParking::Unpark() {
    m_parked = false;
    std::error_code ignored;
    m_link.cancel(ignored);
}

void SpareParking::Refused() {
    m_worker.spareRefused = Clock::now();
    m_owner.End(CloseReason::TargetClosed, {});
}
