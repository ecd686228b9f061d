// Who of the accepted clients gets in, and the places they hold, for both
// engines: the allow-list first, then the address's cap (an IPv6 /64 counts
// as one address, see AddressKeyOf), then the limit of relay shares, two per
// client. A client let in holds a count of its address and two shares, one
// per direction, given back as each direction ends and its address as the
// connection ends. A stranger of a sealed Server-mode run is only screened
// on arrival and takes its places once it shows the key.
//
// Acceptors on several threads ask at once: a check and the count it
// guards move together under one lock, so a burst cannot pass a bound.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ip_address.h"
#include "relay/address_key.h"
#include "relay/relay_events.h"

class ClientAdmission {
  public:
    // Called under the lock with the shares held after every change, so
    // counts shown one after another arrive in order.
    using SharesChanged = std::function<void(int shares)>;

    explicit ClientAdmission(SharesChanged sharesChanged = {})
        : m_sharesChanged(std::move(sharesChanged)) {}

    // The allow-list alone (empty: everyone); nothing is counted.
    static bool Allowed(const std::vector<net::IpRange>& allowFrom, const net::IpAddress& client) {
        return net::IsAllowed(allowFrom, client);
    }

    // Counts the client in under its address's cap (0: none) and the limit
    // of shares, or says which bound refused it: AddressLimit, LimitReached.
    std::optional<RefusalReason> TakePlaces(const net::IpAddress& client, int cap, int limit);
    // Shares given back, a direction's at a time or a client's at once.
    void GiveShares(int shares);
    // Once for every client TakePlaces counted in.
    void LeaveAddress(const net::IpAddress& client);

    int SharesHeld() const;

  private:
    void ShowShares() const;

    mutable std::mutex m_lock;
    std::map<AddressKey, int> m_clientsByAddress;  // only addresses with a client
    int m_shares = 0;                              // one per direction still open
    SharesChanged m_sharesChanged;
};
