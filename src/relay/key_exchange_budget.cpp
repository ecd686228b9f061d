#include "relay/key_exchange_budget.h"

#include <algorithm>

namespace {

constexpr auto kSweepEvery = std::chrono::seconds(1);

}  // namespace

double KeyExchangeBudget::Refilled(const Bucket& bucket, Clock::time_point now) const {
    const std::chrono::duration<double> since = now - bucket.at;
    return std::min(m_burst, bucket.tokens + std::max(0.0, since.count()) * m_perSecond);
}

bool KeyExchangeBudget::Take(const AddressKey& address, Clock::time_point now) {
    if (now - m_lastSweep >= kSweepEvery) {
        ForgetFull(now);
    }
    const auto found = m_buckets.find(address);
    const double tokens = found == m_buckets.end() ? m_burst : Refilled(found->second, now);
    if (tokens < 1) {
        return false;
    }
    m_buckets[address] = Bucket{tokens - 1, now};
    return true;
}

// A full bucket is the same as none: the map holds only the addresses that
// used some of theirs lately.
void KeyExchangeBudget::ForgetFull(Clock::time_point now) {
    m_lastSweep = now;
    for (auto bucket = m_buckets.begin(); bucket != m_buckets.end();) {
        bucket =
            Refilled(bucket->second, now) >= m_burst ? m_buckets.erase(bucket) : std::next(bucket);
    }
}
