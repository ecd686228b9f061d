/*
 * Keeps one token bucket per address plus a shared one for addresses not proven lately, refilled
 * from elapsed time when read rather than by a timer. Take charges the address bucket and, for an
 * unproven address, the shared one too; Proven exempts an address from the shared bucket for
 * kProvenFor. A sweep, at most once a second, drops full buckets and expired proofs.
 */
#include "relay/key_exchange_budget.h"

#include <algorithm>

namespace {

constexpr auto kSweepEvery = std::chrono::seconds(1);

}  // namespace

double KeyExchangeBudget::Refilled(const Bucket& bucket, Clock::time_point now, double burst,
                                   double perSecond) {
    const std::chrono::duration<double> since = now - bucket.at;
    // A clock that went back adds nothing; e.g. 10 tokens after 0.5 s at 100 a second gives
    // min(256, 60) = 60.
    return std::min(burst, bucket.tokens + std::max(0.0, since.count()) * perSecond);
}

bool KeyExchangeBudget::Take(const AddressKey& address, Clock::time_point now) {
    if (now - m_lastSweep >= kSweepEvery) {
        Sweep(now);
    }
    const auto found = m_buckets.find(address);
    const double tokens =
        found == m_buckets.end() ? m_burst : Refilled(found->second, now, m_burst, m_perSecond);
    if (tokens < 1) {
        return false;
    }
    // Both refusals return before anything is stored, so a refused take costs neither bucket.
    if (!IsProven(address, now)) {
        const double shared = Refilled(m_shared, now, m_sharedBurst, m_sharedPerSecond);
        if (shared < 1) {
            return false;
        }
        m_shared = Bucket{shared - 1, now};
    }
    // An address with no bucket starts full, so it is stored with the burst less one.
    m_buckets[address] = Bucket{tokens - 1, now};
    return true;
}

void KeyExchangeBudget::Proven(const AddressKey& address, Clock::time_point now) {
    const auto found = m_proven.find(address);
    if (found != m_proven.end()) {
        found->second = now;
    } else if (m_proven.size() < kMaxProven) {
        m_proven.emplace(address, now);
    }
}

bool KeyExchangeBudget::IsProven(const AddressKey& address, Clock::time_point now) const {
    const auto found = m_proven.find(address);
    return found != m_proven.end() && now - found->second < kProvenFor;
}

// A full bucket is the same as none: the map holds only the addresses that
// used some of theirs lately; a proof that has run out is dropped.
void KeyExchangeBudget::Sweep(Clock::time_point now) {
    m_lastSweep = now;
    for (auto bucket = m_buckets.begin(); bucket != m_buckets.end();) {
        bucket = Refilled(bucket->second, now, m_burst, m_perSecond) >= m_burst
                     ? m_buckets.erase(bucket)
                     : std::next(bucket);
    }
    for (auto proven = m_proven.begin(); proven != m_proven.end();) {
        proven = now - proven->second >= kProvenFor ? m_proven.erase(proven) : std::next(proven);
    }
}
