/*
 * Tracks strangers by id in m_byAge and by address in m_byAddress, keeping the two in step. Add
 * keeps a per-address cap and an overall cap by pushing out at most one earlier entry, and returns
 * it so the caller can end it; Remove drops an address once its last id goes.
 */
#include "relay/event/pending_strangers.h"

std::optional<PendingStrangers::Stranger> PendingStrangers::Add(const AddressKey& address,
                                                                Stranger stranger) {
    std::optional<Stranger> pushed;
    const auto same = m_byAddress.find(address);
    if (same != m_byAddress.end() && same->second.size() >= m_perAddress) {
        pushed = PushOut(*same->second.begin());
    } else if (m_byAge.size() >= m_inAll && !m_byAge.empty()) {
        pushed = PushOut(m_byAge.begin()->first);
    }
    m_byAge.emplace(stranger.id, Entry{address, stranger.worker});
    m_byAddress[address].insert(stranger.id);
    return pushed;
}

bool PendingStrangers::Remove(std::uint64_t id) {
    const auto found = m_byAge.find(id);
    if (found == m_byAge.end()) {
        return false;
    }
    const auto same = m_byAddress.find(found->second.address);
    same->second.erase(id);
    if (same->second.empty()) {
        m_byAddress.erase(same);
    }
    m_byAge.erase(found);
    return true;
}

PendingStrangers::Stranger PendingStrangers::PushOut(std::uint64_t id) {
    // The worker is copied out before Remove erases the entry that holds it.
    const Stranger pushed{id, m_byAge.at(id).worker};
    Remove(id);
    return pushed;
}
