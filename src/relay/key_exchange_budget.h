// Key exchanges a sealed Server-mode relay answers per address (see
// AddressKeyOf), as token buckets: a burst at once, then a steady rate. A
// recorded first handshake message authenticates every time it is played
// back, and each answer costs a key pair and a DH; past the rate it is
// closed before either is made. Pure logic: the caller passes the time in
// and holds a lock around it.
#pragma once

#include <chrono>
#include <map>

#include "relay/address_key.h"

class KeyExchangeBudget {
  public:
    using Clock = std::chrono::steady_clock;
    // A Client-mode relay at its busiest opens its links ahead (four) and a
    // link for each of 100 clients that come at once, or reconnects as many
    // after the far relay restarted: the burst holds that twice over. Then
    // 100 a second, more than one relay's clients open, while a replay flood
    // costs at most that many key exchanges an address.
    static constexpr double kBurst = 256;
    static constexpr double kPerSecond = 100;

    explicit KeyExchangeBudget(double burst = kBurst, double perSecond = kPerSecond)
        : m_burst(burst), m_perSecond(perSecond) {}

    // Takes one key exchange for the address, unless its bucket is empty.
    bool Take(const AddressKey& address, Clock::time_point now);
    // Addresses whose bucket is not known to be full again (full ones are
    // forgotten about once a second).
    std::size_t Tracked() const { return m_buckets.size(); }

  private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;  // when tokens was right
    };

    double Refilled(const Bucket& bucket, Clock::time_point now) const;
    void ForgetFull(Clock::time_point now);

    double m_burst;
    double m_perSecond;
    std::map<AddressKey, Bucket> m_buckets;
    Clock::time_point m_lastSweep{};
};
