// Key exchanges a sealed Server-mode relay answers per address (see
// AddressKeyOf), as token buckets: a burst at once, then a steady rate. A
// recorded first handshake message authenticates every time it is played
// back, and each answer costs a key pair and a DH; past the rate it is
// closed before either is made. Pure logic: the caller passes the time in
// and holds a lock around it.
#pragma once

#include <chrono>
#include <cstddef>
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
    // A rate per address does not bound replays spread over many addresses.
    // Addresses that have not lately completed a handshake share one more
    // bucket of the same size: a replayer can never complete one (it lacks
    // the initiator's ephemeral key), so its addresses stay in it, while a
    // key holder's address leaves it with its first link that opens.
    static constexpr double kSharedBurst = kBurst;
    static constexpr double kSharedPerSecond = kPerSecond;
    // How long an address counts as a key holder's after its last link opened.
    static constexpr std::chrono::minutes kProvenFor{10};
    // Addresses remembered so at once; past this a newly proven one waits in
    // the shared bucket, as it did before its first link.
    static constexpr std::size_t kMaxProven = 4096;

    explicit KeyExchangeBudget(double burst = kBurst, double perSecond = kPerSecond,
                               double sharedBurst = kSharedBurst,
                               double sharedPerSecond = kSharedPerSecond)
        : m_burst(burst),
          m_perSecond(perSecond),
          m_sharedBurst(sharedBurst),
          m_sharedPerSecond(sharedPerSecond),
          m_shared{sharedBurst, {}} {}

    // Takes one key exchange for the address, unless its bucket is empty
    // (or, for an address not proven, the shared one).
    bool Take(const AddressKey& address, Clock::time_point now);
    // A link from the address opened: its sender holds the key.
    void Proven(const AddressKey& address, Clock::time_point now);
    // Addresses whose bucket is not known to be full again (full ones are
    // forgotten about once a second).
    std::size_t Tracked() const { return m_buckets.size(); }

  private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;  // when tokens was right
    };

    static double Refilled(const Bucket& bucket, Clock::time_point now, double burst,
                           double perSecond);
    bool IsProven(const AddressKey& address, Clock::time_point now) const;
    void Sweep(Clock::time_point now);

    double m_burst;
    double m_perSecond;
    double m_sharedBurst;
    double m_sharedPerSecond;
    std::map<AddressKey, Bucket> m_buckets;
    Bucket m_shared;
    std::map<AddressKey, Clock::time_point> m_proven;  // when its last link opened
    Clock::time_point m_lastSweep{};
};
