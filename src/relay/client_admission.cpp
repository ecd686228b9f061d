/*
 * Keeps per-address client counts and the total of relay shares together under one mutex. Every
 * change to the shares goes out through the callback while the lock is still held.
 */
#include "relay/client_admission.h"

std::optional<RefusalReason> ClientAdmission::TakePlaces(const net::IpAddress& client, int cap,
                                                         int limit) {
    const AddressKey key = AddressKeyOf(client);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_clientsByAddress.find(key);
    // The address cap is checked before the share limit, so a client over both is refused with
    // AddressLimit.
    if (cap > 0 && found != m_clientsByAddress.end() && found->second >= cap) {
        return RefusalReason::AddressLimit;
    }
    // The limit is compared with the shares held before the two new ones: with limit 10 and 8
    // held, a client is let in and brings the total to 10, and the next one is refused.
    if (m_shares >= limit) {
        return RefusalReason::LimitReached;
    }
    ++m_clientsByAddress[key];
    m_shares += 2;
    ShowShares();
    return std::nullopt;
}

void ClientAdmission::GiveShares(int shares) {
    // Zero returns before locking, so no unchanged count is shown.
    if (shares == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_shares -= shares;
    ShowShares();
}

void ClientAdmission::LeaveAddress(const net::IpAddress& client) {
    const AddressKey key = AddressKeyOf(client);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_clientsByAddress.find(key);
    // An unknown address is ignored. An entry is erased when it reaches zero, so only held
    // addresses stay in the map.
    if (found != m_clientsByAddress.end() && --found->second <= 0) {
        m_clientsByAddress.erase(found);
    }
}

int ClientAdmission::SharesHeld() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shares;
}

void ClientAdmission::ShowShares() const {
    if (m_sharesChanged) {
        m_sharesChanged(m_shares);
    }
}
