/*
 * Counts clients per address key under a mutex, refusing a client once its key holds the cap.
 */
#include "relay/event/address_tally.h"

bool AddressTally::TryAdd(const net::IpAddress& address, int cap) {
    const AddressKey key = AddressKeyOf(address);
    std::lock_guard<std::mutex> lock(m_lock);
    // For a new key operator[] adds a zero entry that the increment raises to 1, so no zero entry
    // stays behind.
    int& count = m_counts[key];
    if (cap > 0 && count >= cap) {
        return false;  // the entry exists already: cap > 0 means count > 0
    }
    ++count;
    return true;
}

void AddressTally::Remove(const net::IpAddress& address) {
    const AddressKey key = AddressKeyOf(address);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_counts.find(key);
    if (found != m_counts.end() && --found->second <= 0) {
        m_counts.erase(found);
    }
}
