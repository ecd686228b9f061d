// Clients held per source address (see AddressKeyOf), for the per-address
// cap. Acceptors on several workers admit at once: locked.
#pragma once

#include <map>
#include <mutex>

#include "relay/address_key.h"

class AddressTally {
  public:
    // Counts the client in unless its address already holds `cap` clients
    // (0: no cap, always counted).
    bool TryAdd(const net::IpAddress& address, int cap);
    // Once for every client TryAdd counted in.
    void Remove(const net::IpAddress& address);

  private:
    std::mutex m_lock;
    std::map<AddressKey, int> m_counts;  // only addresses with a client
};
